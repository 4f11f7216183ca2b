#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/embedded_page_assets.h"
#include "app/page_asset_provider.h"
#include "app/window_icon.h"
#include "channel/permission_authority.h"

namespace hw {

struct AppIdentity {
    std::string productName;
    std::string version;
    std::string identifier;  // names the data folder
};

struct WindowDefinition {
    std::string label;
    std::string url;  // a file of the own page
    std::string title;
    double width = 0;  // logical pixels
    double height = 0;
    bool resizable = true;
    std::string backgroundThrottling;  // "disabled": timers keep their periods when hidden
};

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    // Accepts only "<major>.<minor>.<patch>" with decimal numbers.
    static SemanticVersion parse(const std::string& text);
};

struct PackageInfo {
    std::string productName;
    SemanticVersion version;
    std::string author;
    std::string description;
    std::string packageName;
};

// Values the build and the packaging use; the running program does not.
struct BuildValues {
    std::string devUrl;
    std::string frontendDist;
    std::vector<std::string> icons;
};

// Everything the host must know before the page runs; built once, then only read.
struct AppContext {
    AppIdentity identity;
    std::vector<WindowDefinition> windows;
    nlohmann::ordered_json serviceSettings;  // only "updater" has settings
    BuildValues build;
    PackageInfo package;
    IconPixels icon;
    std::shared_ptr<const PermissionAuthority> authority;
    std::shared_ptr<const PageAssetProvider> assets;
};

// The updater's settings from config/app.json and cloud.json: the endpoint template on the
// built-in cloud address (or the `updater.baseUrl` a test build compiles in), the public key
// and the install mode.
nlohmann::ordered_json updaterSettings(const nlohmann::json& app, const nlohmann::json& cloud);

// Builds the context from the configuration compiled in from config/. Throws on data that
// does not make a valid configuration.
AppContext build_context(EmbeddedPageAssets assets);

}  // namespace hw
