// The capability compiled in from config/, as the host decides with it.
#include <gtest/gtest.h>

#include <set>

#include "app/app_context.h"
#include "app/config_data.h"
#include "channel/own_page.h"

namespace hw {
namespace {

const PermissionAuthority& authority() {
    static const AppContext context = build_context(embeddedPageAssets());
    return *context.authority;
}

Admission decide(std::string_view command) {
    return authority().decide(command, {"main", kOwnOrigin}).admission;
}

TEST(Capability, EveryCallThePageMakesIsGranted) {
    for (const char* command :
         {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|delete",
          "plugin:store|save", "plugin:store|secret_location", "plugin:http|fetch", "plugin:http|fetch_send",
          "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body", "plugin:dialog|open",
          "plugin:os|hostname", "plugin:app|version", "plugin:opener|open_path",
          "plugin:process|restart", "plugin:updater|check",
          "plugin:updater|download_and_install"}) {
        EXPECT_EQ(decide(command), Admission::Granted) << command;
    }
}

TEST(Capability, WhatChangesWindowsOpensAddressesOrEndsTheProcessIsRefused) {
    for (const char* command :
         {"plugin:window|close", "plugin:window|destroy", "plugin:window|hide",
          "plugin:window|set_size", "plugin:window|set_resizable", "plugin:window|show",
          "plugin:webview|print", "plugin:webview|set_webview_zoom", "plugin:process|exit",
          "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:app|app_hide",
          "plugin:app|default_window_icon", "plugin:dialog|ask", "plugin:dialog|confirm",
          "plugin:shell|execute", "plugin:fs|read_file", "plugin:unknown|x"}) {
        EXPECT_EQ(decide(command), Admission::Refused) << command;
    }
}

TEST(Capability, NativeCommandsNeedNoGrant) {
    for (const char* command : {"write_file", "remove_file", "file_exists", "dir_exists",
                                "list_printers", "print_pdf", "not_a_command"}) {
        EXPECT_EQ(decide(command), Admission::Native) << command;
    }
}

TEST(Capability, Grants129OperationsIn16GroupsToTheMainWindowOnly) {
    const auto grants = CapabilityGrants::fromJson(
        nlohmann::json::parse(config::capabilityJson()), kOwnOrigin);
    EXPECT_EQ(grants.granted.size(), 129u);
    std::set<std::string> groups;
    for (const auto& [command, grant] : grants.granted) {
        groups.insert(command.substr(0, command.find('|')));
        EXPECT_EQ(grant.windowLabel, "main") << command;
        EXPECT_EQ(decide(command), Admission::Granted) << command;
        EXPECT_EQ(authority().decide(command, {"other", kOwnOrigin}).admission, Admission::Refused);
        EXPECT_EQ(authority().decide(command, {"main", "http://localhost:3030"}).admission,
                  Admission::Refused);
    }
    EXPECT_EQ(groups.size(), 16u);
}

// The address allow-list of the HTTP client's operations.
TEST(Capability, HttpAllowList) {
    const auto scope = authority().decide("plugin:http|fetch", {"main", kOwnOrigin}).scope;
    ASSERT_TRUE(scope);
    for (const char* op : {"plugin:http|fetch_cancel", "plugin:http|fetch_send",
                           "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
        EXPECT_TRUE(authority().decide(op, {"main", kOwnOrigin}).scope) << op;
    }
    struct Case {
        const char* url;
        bool admitted;
    } cases[] = {
        {"https://cloud.hoopwright.example", true},
        {"https://cloud.hoopwright.example/api/bridge/queue", true},
        {"https://cloud.hoopwright.example:443/api", true},
        {"https://CLOUD.Hoopwright.EXAMPLE/api", true},  // host names ignore case
        {"HTTPS://cloud.hoopwright.example/api", true},
        {"https://hoopwright-cloud.onrender.example/api/bridge/pair", true},
        {"http://localhost:3030/api/bridge/queue", true},
        {"http://LOCALHOST:3030/", true},
        {"http://localhost:3030", true},
        {"http://cloud.hoopwright.example/api", false},        // plain http
        {"https://cloud.hoopwright.example:8443/api", false},  // other port
        {"https://cloud.hoopwright.example./api", false},      // trailing dot
        {"https://cloud.hoopwright.example.evil.example/", false},
        {"https://cloud.hoopwright.examplex/", false},  // only starts with the host
        {"https://evil-cloud.hoopwright.example/", false},
        {"https://x.cloud.hoopwright.example/", false},
        {"https://cloud.hoopwright.example@evil.example/", false},  // user information
        {"https://user:pw@cloud.hoopwright.example/", false},
        {"https://cloud.hoopwright.example\\@evil.example/", false},
        {"http://hoopwright-cloud.onrender.example/", false},
        {"https://localhost:3030/api", false},  // https on the dev port
        {"http://localhost/api", false},        // dev API on another port
        {"http://localhost:3031/api", false},
        {"http://127.0.0.1:3030/api", false},  // numeric loopback
        {"http://[::1]:3030/api", false},
        {"http://localhost.:3030/api", false},
        {"ws://localhost:3030/", false},
        {"file:///etc/passwd", false},
        {"//cloud.hoopwright.example/api", false},
        {"cloud.hoopwright.example/api", false},
        {"", false},
        {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope->admits(c.url), c.admitted) << c.url;
}

}  // namespace
}  // namespace hw
