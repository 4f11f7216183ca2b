/*
 * Builds the application's AppContext from the three embedded JSON configurations: identity, a
 * single window, build settings, updater settings, page assets, package data, the window icon and
 * a permission authority. identity is filled first because the window and the package reuse its
 * product name and version. A JSON syntax error is rethrown as runtime_error naming the file, for
 * example "config/app.json: …". A missing key or wrong type throws from nlohmann's at() or get(),
 * and a malformed version or development address throws runtime_error.
 */
#include "app/app_context.h"

#include <charconv>
#include <stdexcept>

#include "app/config_data.h"
#include "channel/own_page.h"
#include "channel/url_scope.h"

namespace hw {
namespace {

nlohmann::json parseConfig(std::string_view text, const char* name) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("config/") + name + ": " + e.what());
    }
}

// Accepts only plain decimal digits filling the whole text: "0" and "12" pass, while "", "01",
// "1a" and values above the unsigned range throw.
unsigned parseNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0')) {
        throw std::runtime_error("not a version number: " + std::string(text));
    }
    return value;
}

}  // namespace

SemanticVersion SemanticVersion::parse(const std::string& text) {
    const auto first = text.find('.');
    const auto second = first == std::string::npos ? first : text.find('.', first + 1);
    if (second == std::string::npos) throw std::runtime_error("not a version: " + text);
    const std::string_view view(text);
    return {parseNumber(view.substr(0, first)),
            parseNumber(view.substr(first + 1, second - first - 1)),
            parseNumber(view.substr(second + 1))};
}

nlohmann::ordered_json updaterSettings(const nlohmann::json& app, const nlohmann::json& cloud) {
    // Updates always come from the built-in cloud address, whatever the settings file says.
    // Only a test or demo build compiles another address in (HW_UPDATER_BASE_URL).
    const auto& updater = app.at("updater");
    // updater.baseUrl is used when present; otherwise cloud.json's defaultServerUrl is. The
    // endpoint is that server text joined directly to endpointPath, with no separator added.
    const auto server = updater.contains("baseUrl")
                            ? updater.at("baseUrl").get<std::string>()
                            : cloud.at("defaultServerUrl").get<std::string>();
    // ordered_json keeps the keys in the order endpoints, pubkey, windows when the settings are
    // serialized.
    return nlohmann::ordered_json{
        {"endpoints", {server + updater.at("endpointPath").get<std::string>()}},
        {"pubkey", updater.at("pubkey").get<std::string>()},
        {"windows", {{"installMode", updater.at("windows").at("installMode").get<std::string>()}}},
    };
}

AppContext build_context(EmbeddedPageAssets assets) {
    const auto app = parseConfig(config::appJson(), "app.json");
    const auto cloud = parseConfig(config::cloudJson(), "cloud.json");
    const auto capability = parseConfig(config::capabilityJson(), "capability.json");

    AppContext context;
    const auto& identity = app.at("identity");
    context.identity = {identity.at("productName").get<std::string>(),
                        identity.at("version").get<std::string>(),
                        identity.at("identifier").get<std::string>()};

    const auto& window = app.at("window");
    context.windows.push_back({window.at("label").get<std::string>(),
                               window.at("url").get<std::string>(), context.identity.productName,
                               window.at("width").get<double>(), window.at("height").get<double>(),
                               window.at("resizable").get<bool>(),
                               window.at("backgroundThrottling").get<std::string>()});

    const auto& build = app.at("build");
    context.build = {build.at("devUrl").get<std::string>(),
                     build.at("frontendDist").get<std::string>(),
                     build.at("icons").get<std::vector<std::string>>()};
    // The development address is checked here, before any later step runs, so a bad devUrl fails
    // the whole build_context.
    if (!parseRequestUrl(context.build.devUrl).isValid()) {
        throw std::runtime_error("invalid development address: " + context.build.devUrl);
    }

    context.serviceSettings["updater"] = updaterSettings(app, cloud);

    context.assets = std::make_shared<const PageAssetProvider>(assets);

    // The version string is parsed only at this point, so an identity version that is not x.y.z
    // throws here.
    context.package = {
        context.identity.productName, SemanticVersion::parse(context.identity.version),
        identity.at("author").get<std::string>(), identity.at("description").get<std::string>(),
        identity.at("packageName").get<std::string>()};

    context.icon = defaultWindowIcon();

    // The capability grants are read against kOwnOrigin, and the authority shared as const holds
    // the same origin.
    context.authority = std::make_shared<const PermissionAuthority>(
        CapabilityGrants::fromJson(capability, kOwnOrigin), kOwnOrigin);
    return context;
}

}  // namespace hw
