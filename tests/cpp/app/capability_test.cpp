// The capability compiled in from config/, as the host decides with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/app_context.h"
#include "app/config_data.h"
#include "channel/own_page.h"

namespace hw {
namespace {

// Static so that the context that owns the authority lives for the whole test run and the
// reference stays valid.
const PermissionAuthority& authority() {
    static const AppContext context = build_context(embeddedPageAssets());
    return *context.authority;
}

// Decides for the window labelled "main" at the program's own origin, the case every grant is made
// for.
Admission decide(std::string_view command) {
    return authority().decide(command, {"main", kOwnOrigin}).admission;
}

// The capability pinned: the full list of granted operations, one row each, grouped by
// service. A grant added to or removed from config/capability.json fails here until this
// table says the same; adding an operation is adding its row.
// clang-format off
constexpr std::pair<const char*, const char*> kGranted[] = {
    {"app", "bundle_type"},
    {"app", "identifier"},
    {"app", "name"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "supports_multiple_windows"},
    {"app", "shell_version"},
    {"app", "version"},
    {"dialog", "message"},
    {"dialog", "open"},
    {"dialog", "save"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"http", "fetch"},
    {"http", "fetch_cancel"},
    {"http", "fetch_send"},
    {"http", "fetch_read_body"},
    {"http", "fetch_cancel_body"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "new"},
    {"image", "rgba"},
    {"image", "size"},
    {"menu", "append"},
    {"menu", "create_default"},
    {"menu", "get"},
    {"menu", "insert"},
    {"menu", "is_checked"},
    {"menu", "is_enabled"},
    {"menu", "items"},
    {"menu", "new"},
    {"menu", "popup"},
    {"menu", "prepend"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu"},
    {"menu", "set_checked"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_text"},
    {"menu", "text"},
    {"opener", "open_path"},
    {"os", "arch"},
    {"os", "exe_extension"},
    {"os", "family"},
    {"os", "hostname"},
    {"os", "locale"},
    {"os", "os_type"},
    {"os", "platform"},
    {"os", "version"},
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    {"process", "restart"},
    {"resources", "close"},
    {"store", "clear"},
    {"store", "delete"},
    {"store", "entries"},
    {"store", "get"},
    {"store", "get_store"},
    {"store", "has"},
    {"store", "keys"},
    {"store", "length"},
    {"store", "load"},
    {"store", "reload"},
    {"store", "reset"},
    {"store", "save"},
    {"store", "secret_location"},
    {"store", "set"},
    {"store", "values"},
    {"tray", "get_by_id"},
    {"tray", "new"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "download_and_install"},
    {"updater", "install"},
    {"webview", "get_all_webviews"},
    {"webview", "toggle_devtools"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "activity_name"},
    {"window", "available_monitors"},
    {"window", "current_monitor"},
    {"window", "cursor_position"},
    {"window", "get_all_windows"},
    {"window", "inner_position"},
    {"window", "inner_size"},
    {"window", "is_always_on_top"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "is_enabled"},
    {"window", "is_focused"},
    {"window", "is_fullscreen"},
    {"window", "is_maximizable"},
    {"window", "is_maximized"},
    {"window", "is_minimizable"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "monitor_from_point"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "primary_monitor"},
    {"window", "scale_factor"},
    {"window", "scene_identifier"},
    {"window", "theme"},
    {"window", "title"},
    {"window", "toggle_maximize"},
};
// clang-format on

std::set<std::string> pinnedCommands() {
    // Each row becomes "plugin:service|operation", for example "plugin:store|reload".
    std::set<std::string> commands;
    for (const auto& [service, operation] : kGranted)
        commands.insert(std::string("plugin:") + service + "|" + operation);
    return commands;
}

// What the authority grants beyond the table, and what the table has that it does not grant.
std::string differenceFromPin(const PermissionAuthority& granting) {
    // Both sides go into sets, so the lines come out in sorted order. An empty string means the
    // grants and the table match exactly.
    const auto granted = granting.grantedCommands();
    const std::set<std::string> actual(granted.begin(), granted.end());
    const std::set<std::string> pinned = pinnedCommands();
    std::string difference;
    for (const auto& command : actual)
        if (!pinned.contains(command)) difference += "granted, not in the table: " + command + "\n";
    for (const auto& command : pinned)
        if (!actual.contains(command)) difference += "in the table, not granted: " + command + "\n";
    return difference;
}

// Built from a JSON object, so tests can change the grants without touching config/.
PermissionAuthority authorityFrom(const nlohmann::json& capability) {
    return PermissionAuthority(CapabilityGrants::fromJson(capability, kOwnOrigin), kOwnOrigin);
}

TEST(Capability, GrantsExactlyThePinnedOperations) {
    EXPECT_EQ(differenceFromPin(authority()), "");
    std::set<std::string> groups;
    for (const auto& [service, operation] : kGranted) groups.insert(service);
    // The table's rows come from 16 distinct services.
    EXPECT_EQ(groups.size(), 16u);
}

TEST(Capability, OneGrantMoreOrLessFailsThePin) {
    const auto capability = nlohmann::json::parse(config::capabilityJson());

    // Each case changes a copy of the parsed capability by one grant. The difference text names
    // exactly that command.
    auto fewer = capability;
    auto& store = fewer["granted"]["store"];
    store.erase(std::find(store.begin(), store.end(), "reload"));
    EXPECT_EQ(differenceFromPin(authorityFrom(fewer)),
              "in the table, not granted: plugin:store|reload\n");

    auto more = capability;
    more["granted"]["window"].push_back("close");
    EXPECT_EQ(differenceFromPin(authorityFrom(more)),
              "granted, not in the table: plugin:window|close\n");

    auto renamed = capability;
    // Moving the path grants under "fs" grants "plugin:fs|…" and drops "plugin:path|…", so both
    // directions report lines.
    renamed["granted"]["fs"] = renamed["granted"]["path"];
    renamed["granted"].erase("path");
    EXPECT_NE(differenceFromPin(authorityFrom(renamed)), "");
}

TEST(Capability, EveryCallThePageMakesIsGranted) {
    for (const char* command :
         {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|delete",
          "plugin:store|save", "plugin:store|secret_location", "plugin:http|fetch", "plugin:http|fetch_send",
          "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body", "plugin:dialog|open",
          "plugin:os|hostname", "plugin:app|version", "plugin:opener|open_path",
          "plugin:process|restart", "plugin:updater|check",
          "plugin:updater|download_and_install"}) {
        // The failing command is streamed into the message, so a failure names it.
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
        // None of these is in the table, and a service absent from it, such as "unknown", is
        // refused the same way.
        EXPECT_EQ(decide(command), Admission::Refused) << command;
    }
}

TEST(Capability, NativeCommandsNeedNoGrant) {
    for (const char* command : {"write_file", "remove_file", "file_exists", "dir_exists",
                                "list_printers", "print_pdf", "not_a_command"}) {
        // Commands without the "plugin:" prefix are decided as Native, even a name no handler
        // knows.
        EXPECT_EQ(decide(command), Admission::Native) << command;
    }
}

TEST(Capability, EveryGrantIsForTheMainWindowAndTheOwnPageOnly) {
    // Each pinned command is granted only for window "main" at the own origin. Another label or
    // another origin is refused.
    for (const auto& command : pinnedCommands()) {
        EXPECT_EQ(decide(command), Admission::Granted) << command;
        EXPECT_EQ(authority().decide(command, {"other", kOwnOrigin}).admission, Admission::Refused)
            << command;
        EXPECT_EQ(authority().decide(command, {"main", "http://localhost:3030"}).admission,
                  Admission::Refused)
            << command;
    }
}

// The address allow-list of the HTTP client's operations.
TEST(Capability, HttpAllowList) {
    // The fetch grant carries an address scope. The other http operations carry one too, checked
    // below.
    const auto scope = authority().decide("plugin:http|fetch", {"main", kOwnOrigin}).scope;
    ASSERT_TRUE(scope);
    for (const char* op : {"plugin:http|fetch_cancel", "plugin:http|fetch_send",
                           "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
        EXPECT_TRUE(authority().decide(op, {"main", kOwnOrigin}).scope) << op;
    }
    // Hosts and schemes match regardless of case, and an explicit default port 443 counts as no
    // port. A different scheme, port, trailing dot, longer or prefixed host, subdomain, user
    // information, backslash, numeric loopback or missing scheme is refused.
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
    // Each case is checked on its own and names its address on failure.
    for (const auto& c : cases) EXPECT_EQ(scope->admits(c.url), c.admitted) << c.url;
}

}  // namespace
}  // namespace hw
