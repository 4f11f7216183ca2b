/*
 * Checks the semantic-version parser and comparator. parseSemanticVersion gives an empty result
 * for any text outside the strict major.minor.patch[-pre][+build] form. compareVersions returns a
 * sign that gives precedence. The tests cover what is accepted, a list of near misses that must be
 * refused, a chain of ordered pairs checked in both directions, and pairs that differ only in
 * build metadata and must compare equal.
 */
#include "services/updater/semantic_version.h"

#include <gtest/gtest.h>

namespace hw::updater {
namespace {

TEST(SemanticVersion, ReadsTheStrictFormWithItsParts) {
    // Build identifiers keep leading zeros ("007"), while numeric pre-release identifiers may not
    // have them (see "1.3.0-01" below). text() gives back the exact input.
    const auto version = parseSemanticVersion("12.0.345-beta.2.x-y+build.007.linux");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 12u);
    EXPECT_EQ(version->minor, 0u);
    EXPECT_EQ(version->patch, 345u);
    EXPECT_EQ(version->preRelease, (std::vector<std::string>{"beta", "2", "x-y"}));
    EXPECT_EQ(version->build, (std::vector<std::string>{"build", "007", "linux"}));
    EXPECT_EQ(version->text(), "12.0.345-beta.2.x-y+build.007.linux");

    // The largest 64-bit unsigned value is accepted as a major number. One more is refused below,
    // so overflow is a rejection rather than a wrap.
    for (const char* text : {"0.0.0", "1.3.0", "1.0.0-0", "1.0.0-0a", "1.0.0+0", "1.0.0-x.7.z--",
                             "18446744073709551615.0.0"}) {
        EXPECT_TRUE(parseSemanticVersion(text)) << text;
    }
}

TEST(SemanticVersion, RefusesEverythingElse) {
    // Refused cases: missing or extra parts, a 'v' prefix, surrounding whitespace or a trailing
    // newline, leading zeros in numeric parts, empty identifiers, non-ASCII letters, a second '+',
    // and signs or letters in core numbers.
    for (const char* text : {"",
                             "1",
                             "1.3",
                             "1.3.0.1",
                             "v1.3.0",
                             "V1.3.0",
                             " 1.3.0",
                             "1.3.0 ",
                             "01.3.0",
                             "1.03.0",
                             "1.3.00",
                             "1.3.0-01",
                             "1.3.0-",
                             "1.3.0+",
                             "1.3.0-beta..1",
                             "1.3.0+a..b",
                             "1.3.0-béta",
                             "1.3.0+a+b",
                             "1..0",
                             "-1.3.0",
                             "1.-3.0",
                             "1.3.x",
                             "18446744073709551616.0.0",
                             "1.3.0\n"}) {
        EXPECT_FALSE(parseSemanticVersion(text)) << '"' << text << '"';
    }
}

TEST(SemanticVersion, OrdersByPrecedenceIgnoringTheBuild) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // The chain from the versioning rules, and the places where numbers must not compare as text.
    const Case cases[] = {
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.3.9", "1.3.10"},
        {"1.9.0", "1.10.0"},
        {"1.99.99", "2.0.0"},
        {"1.3.0", "1.3.1-rc.1"},
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        {"1.0.0-999", "1.0.0-a"},
        {"1.0.0-B", "1.0.0-a"},
    };
    for (const auto& c : cases) {
        const auto lower = parseSemanticVersion(c.lower);
        const auto higher = parseSemanticVersion(c.higher);
        ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
        EXPECT_LT(compareVersions(*lower, *higher), 0) << c.lower << " < " << c.higher;
        // Checking both orders catches a comparator that returns the same sign whatever its
        // arguments.
        EXPECT_GT(compareVersions(*higher, *lower), 0) << c.higher << " > " << c.lower;
    }
    // Build metadata is ignored, even when only one side has it, so each of these pairs compares
    // equal.
    for (const auto& [a, b] : {std::pair{"1.3.0", "1.3.0"}, std::pair{"1.3.0+b.1", "1.3.0+b.2"},
                               std::pair{"1.3.0-rc.1+x", "1.3.0-rc.1"}}) {
        // Dereferenced without a check because every string in these pairs is in valid form.
        EXPECT_EQ(compareVersions(*parseSemanticVersion(a), *parseSemanticVersion(b)), 0)
            << a << " = " << b;
    }
}

}  // namespace
}  // namespace hw::updater
