/*
 * Tests the filling of the update endpoint template, where target, architecture and current
 * version replace their {{...}} placeholders. It also tests the platform names that the running
 * build reports for itself.
 */
#include "services/updater/update_endpoint.h"

#include <gtest/gtest.h>

#include <QSysInfo>

namespace hw::updater {
namespace {

TEST(UpdateEndpoint, FillsEveryPlaceholder) {
    const std::string_view endpoint =
        "https://cloud.example/api/updates/{{target}}/{{arch}}/{{current_version}}";
    EXPECT_EQ(fillEndpoint(endpoint, {"linux", "x86_64", "1.3.0"}).toString(),
              "https://cloud.example/api/updates/linux/x86_64/1.3.0");
    // A placeholder may repeat and may sit in the query. Every occurrence is filled.
    EXPECT_EQ(fillEndpoint("https://c.example/{{arch}}/{{arch}}?v={{current_version}}",
                           {"windows", "aarch64", "1.3.0"})
                  .toString(QUrl::FullyEncoded),
              "https://c.example/aarch64/aarch64?v=1.3.0");
}

TEST(UpdateEndpoint, ValuesStayInsideTheirPathSegment) {
    // Each value is percent-encoded as a single path segment. Slash, ?, #, +, space and braces are
    // all escaped, so "../../admin" cannot climb, no query or fragment appears, and a placeholder
    // inside a value is not expanded a second time.
    const QUrl url = fillEndpoint("https://cloud.example/u/{{target}}/{{arch}}/{{current_version}}",
                                  {"../../admin", "a/b?c#d", "1.3.0+build {{arch}}"});
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.host(), "cloud.example");
    EXPECT_FALSE(url.hasQuery());
    EXPECT_FALSE(url.hasFragment());
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              "https://cloud.example/u/..%2F..%2Fadmin/a%2Fb%3Fc%23d/"
              "1.3.0%2Bbuild%20%7B%7Barch%7D%7D");
}

// The names come from the compiler's view of the platform; Qt's view of the build must agree.
TEST(UpdateEndpoint, NamesTheRunningPlatformAsReleasesAreNamed) {
    // These maps translate Qt's kernel and CPU names into release names, for example winnt to
    // windows and arm64 to aarch64.
    const std::map<QString, std::string_view> targets = {
        {"linux", "linux"}, {"winnt", "windows"}, {"darwin", "darwin"}};
    const std::map<QString, std::string_view> arches = {
        {"x86_64", "x86_64"}, {"arm64", "aarch64"}, {"i386", "i686"}, {"arm", "armv7"}};
    ASSERT_TRUE(targets.count(QSysInfo::kernelType())) << QSysInfo::kernelType().toStdString();
    ASSERT_TRUE(arches.count(QSysInfo::buildCpuArchitecture()));
    EXPECT_EQ(runningTarget(), targets.at(QSysInfo::kernelType()));
    EXPECT_EQ(runningArch(), arches.at(QSysInfo::buildCpuArchitecture()));
}

}  // namespace
}  // namespace hw::updater
