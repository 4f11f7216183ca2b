// Numbers from the page reach the host as JSON doubles or integers of any size; turning one
// into an integer outside its range would be undefined, so it is refused.
#include "channel/args.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

using nlohmann::json;

TEST(Args, IntegerArgTakesWholeNumbersInRangeOnly) {
    // The single refusal text expected for every fractional or out-of-range value; it names both
    // the argument and the command.
    const std::string refused =
        "invalid args `rid` for command `plugin:http|fetch_send`: invalid type: number, expected "
        "an integer";
    // text is the raw JSON number; value is the integer expected, or nullopt when integerArg must
    // throw InvalidArgs.
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"7", 7},
        {"7.0", 7},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9.223372036854775808e18", INT64_MIN},
        {"1.5", std::nullopt},
        {"9.223372036854775808e18", std::nullopt},  // 2^63
        {"18446744073709551615", std::nullopt},     // beyond int64 as an unsigned
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"1.7976931348623157e308", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each number is spliced into an object under "rid", so the JSON parser decides whether it
        // becomes a signed, unsigned or floating value.
        const json args = json::parse(std::string(R"({"rid": )") + c.text + "}");
        if (c.value) {
            EXPECT_EQ(integerArg(args, "rid", "plugin:http|fetch_send"), *c.value) << c.text;
        } else {
            try {
                integerArg(args, "rid", "plugin:http|fetch_send");
                // Reached only when integerArg returned instead of throwing.
                ADD_FAILURE() << c.text << " was taken";
            } catch (const InvalidArgs& e) {
                EXPECT_EQ(e.what(), refused) << c.text;
            }
        }
    }
}

TEST(Args, WholeNumberInARange) {
    // 100.7 yields 100, so wholeNumberIn truncates a fractional double where integerArg refuses
    // one; both bounds are inclusive, as 0 and 1000 pass.
    EXPECT_EQ(wholeNumberIn(json(100.7), 0, 1000), 100);
    EXPECT_EQ(wholeNumberIn(json(0), 0, 1000), 0);
    EXPECT_EQ(wholeNumberIn(json(1000u), 0, 1000), 1000);
    EXPECT_EQ(wholeNumberIn(json(1001), 0, 1000), std::nullopt);
    EXPECT_EQ(wholeNumberIn(json(-1), 0, 1000), std::nullopt);
    EXPECT_EQ(wholeNumberIn(json(1e300), 0, 1000), std::nullopt);
    EXPECT_EQ(wholeNumberIn(json(std::numeric_limits<double>::infinity()), 0, 1000), std::nullopt);
    // Strings and booleans are refused even when they spell a number.
    EXPECT_EQ(wholeNumberIn(json("7"), 0, 1000), std::nullopt);
    EXPECT_EQ(wholeNumberIn(json(true), 0, 1000), std::nullopt);
}

}  // namespace
}  // namespace hw
