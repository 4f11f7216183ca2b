/*
 * Tests PermissionAuthority built from capability JSON. decide takes a command and a window-origin
 * pair and returns an admission of Granted, Native or Refused, plus the address scope for scoped
 * operations. capability() is a valid grant, and the last test breaks it one field at a time to
 * check that fromJson throws.
 */
#include "channel/permission_authority.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

nlohmann::json capability() {
    return nlohmann::json::parse(R"({
      "windows": ["main"],
      "origin": "own-page",
      "httpScope": {"allow": [{"url": "https://cloud.example/*"}], "deny": []},
      "scopedOperations": ["plugin:http|fetch"],
      "granted": {"app": ["version"], "http": ["fetch", "fetch_send"]}
    })");
}

constexpr char kOwn[] = "hwhost://app";

PermissionAuthority authority() {
    return PermissionAuthority(CapabilityGrants::fromJson(capability(), kOwn), kOwn);
}

TEST(PermissionAuthority, GrantMatchesOnlyItsWindowAndOrigin) {
    const auto a = authority();
    EXPECT_EQ(a.decide("plugin:app|version", {"main", kOwn}).admission, Admission::Granted);
    EXPECT_EQ(a.decide("plugin:app|version", {"other", kOwn}).admission, Admission::Refused);
    EXPECT_EQ(a.decide("plugin:app|version", {"main", "https://evil.example"}).admission,
              Admission::Refused);
}

TEST(PermissionAuthority, NativeCommandsPassOnlyFromTheOwnPage) {
    const auto a = authority();
    EXPECT_EQ(a.decide("write_file", {"main", kOwn}).admission, Admission::Native);
    // A non-plugin name from the own page is Native even when no such command exists; existence is
    // not part of this decision.
    EXPECT_EQ(a.decide("no_such_command", {"main", kOwn}).admission, Admission::Native);
    EXPECT_EQ(a.decide("write_file", {"main", "https://evil.example"}).admission,
              Admission::Refused);
}

TEST(PermissionAuthority, ServiceNamesAreComparedWhole) {
    const auto a = authority();
    // Near misses of a granted name are all refused: an extra suffix, different letter case, an
    // empty or missing operation, and a missing separator.
    for (const char* name : {"plugin:app|versions", "plugin:app|Version", "plugin:app|",
                             "plugin:app", "plugin:", "plugin:APP|version"}) {
        EXPECT_EQ(a.decide(name, {"main", kOwn}).admission, Admission::Refused) << name;
    }
}

TEST(PermissionAuthority, OnlyScopedOperationsCarryTheAddressScope) {
    const auto a = authority();
    const auto fetch = a.decide("plugin:http|fetch", {"main", kOwn});
    ASSERT_TRUE(fetch.scope);
    EXPECT_TRUE(fetch.scope->admits("https://cloud.example/api"));
    // fetch_send is granted but not listed as scoped, so it carries no scope.
    EXPECT_FALSE(a.decide("plugin:http|fetch_send", {"main", kOwn}).scope);
}

TEST(PermissionAuthority, BrokenCapabilityDataIsRejected) {
    auto twoWindows = capability();
    twoWindows["windows"] = {"main", "other"};
    auto remote = capability();
    remote["origin"] = "https://cloud.example";
    auto badPattern = capability();
    badPattern["httpScope"]["allow"][0]["url"] = "https://cloud.example";
    auto strayScope = capability();
    strayScope["scopedOperations"].push_back("plugin:http|fetch_cancel");
    for (const auto& data : {twoWindows, remote, badPattern, strayScope}) {
        EXPECT_THROW(CapabilityGrants::fromJson(data, kOwn), std::exception) << data.dump();
    }
}

TEST(PermissionAuthority, TextsNameTheCommand) {
    // These are the texts the dispatcher and bridge tests expect in their refusals and not-found
    // answers.
    EXPECT_EQ(commandNotAllowedText("plugin:window|close"),
              "Command plugin:window|close not allowed by the capability");
    EXPECT_EQ(commandNotFoundText("print_it"), "Command print_it not found");
}

}  // namespace
}  // namespace hw
