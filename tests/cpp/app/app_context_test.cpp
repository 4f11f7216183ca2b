/*
 * Checks the context built from the compiled-in configuration: identity and package fields, the
 * single window, the updater settings and their public key, the icon pixels and the build values.
 * It also checks that a test build's base address moves only the update endpoint, and which
 * strings the semantic version parser accepts. context() builds the AppContext once and every test
 * shares it.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/config_data.h"
#include "services/updater/minisign.h"

namespace hw {
namespace {

// A function-local static, built on first use, so tests can run in any order.
const AppContext& context() {
    static const AppContext built = build_context(embeddedPageAssets());
    return built;
}

TEST(AppContext, IdentityAndPackage) {
    EXPECT_EQ(context().identity.productName, "Hoopwright Voru");
    EXPECT_EQ(context().identity.version, "1.3.0");
    EXPECT_EQ(context().identity.identifier, "com.hoopwright.voru");
    const auto& package = context().package;
    EXPECT_EQ(package.version.major, 1u);
    EXPECT_EQ(package.version.minor, 3u);
    EXPECT_EQ(package.version.patch, 0u);
    EXPECT_EQ(package.description, "Hoopwright Voru \u2014 queue to machine, automatically");
    // Counts UTF-8 bytes: the dash takes three, so 16 + 3 + 32 = 51.
    EXPECT_EQ(package.description.size(), 51u);
    EXPECT_EQ(package.author, "Quenmarel");
    EXPECT_EQ(package.packageName, "hoopwright-link");
}

TEST(AppContext, OneFixedSizeWindowTitledAfterTheProduct) {
    ASSERT_EQ(context().windows.size(), 1u);
    const auto& window = context().windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Hoopwright Voru");
    EXPECT_EQ(window.width, 420.0);
    EXPECT_EQ(window.height, 680.0);
    EXPECT_FALSE(window.resizable);
    EXPECT_EQ(window.backgroundThrottling, "disabled");
}

TEST(AppContext, UpdaterSettingsOnTheBuiltInCloudAddress) {
    // at throws if the key is missing, which fails the test.
    const auto& updater = context().serviceSettings.at("updater");
    EXPECT_EQ(
        updater.at("endpoints").dump(),
        R"(["https://cloud.hoopwright.example/api/updates/{{target}}/{{arch}}/{{current_version}}"])");
    EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"quiet"})");
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so this is an alphabetical list, and any extra key
    // fails the comparison.
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    // A minisign public-key file (comment line and key line), base64.
    const auto pubkey = updater.at("pubkey").get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    const auto decoded = QByteArray::fromBase64(QByteArray::fromStdString(pubkey));
    EXPECT_TRUE(decoded.startsWith("untrusted comment: minisign public key "));
    // The updater accepts it, and its key id is the one the comment line names.
    const auto key = updater::parseMinisignPublicKey(pubkey);
    ASSERT_TRUE(std::holds_alternative<updater::MinisignPublicKey>(key))
        << std::get<std::string>(key);
    const auto& keyId = std::get<updater::MinisignPublicKey>(key).keyId;
    // The key id bytes are reversed, then hex-encoded in upper case. Bytes 01…08 become
    // "0807060504030201", which must equal the last word of the first decoded line.
    QByteArray shownId;  // minisign shows the 8 bytes as a little-endian number
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) shownId += char(*byte);
    EXPECT_EQ(decoded.split('\n').front().split(' ').back(), shownId.toHex().toUpper());
}

// Read in binary, so line endings are compared byte for byte. A missing file gives an empty
// string.
std::string sourceText(const char* name) {
    std::ifstream in(std::string(HW_CONFIG_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test-only build options (HW_APP_VERSION, HW_UPDATER_PUBKEY, HW_UPDATER_BASE_URL) left
// empty, config/ is compiled in unchanged: the release key, the cloud address and the version
// are the built-in ones.
TEST(AppContext, WithoutTestBuildOptionsTheBuiltInValuesStand) {
    // HW_BUILD_OVERRIDES is true when any test option was set, and then the compiled-in values
    // differ from config/.
    if (HW_BUILD_OVERRIDES) GTEST_SKIP() << "this build was configured with test-only options";
    EXPECT_EQ(config::appJson(), sourceText("app.json"));
    EXPECT_EQ(config::cloudJson(), sourceText("cloud.json"));
    const auto& updater = context().serviceSettings.at("updater");
    EXPECT_EQ(updater.at("pubkey"),
              "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0IzRjQwRTI0N0JDMDRBNQpSV1NsQkx4"
              "SDRrQS95elFkV2ZIYmZGTjFRVk1DbURaUHFaYjFETWZpTVE1OG5CZjJtamk5MU9wYwo=");
    EXPECT_EQ(
        updater.at("endpoints").at(0),
        "https://cloud.hoopwright.example/api/updates/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(context().identity.version, "1.3.0");
}

// A test build's address replaces the cloud address in the update endpoint only.
TEST(AppContext, ACompiledInBaseUrlMovesOnlyTheUpdateEndpoint) {
    // Works on parsed copies, so updaterSettings is tested with and without baseUrl, apart from
    // the built context.
    auto app = nlohmann::json::parse(config::appJson());
    const auto cloud = nlohmann::json::parse(config::cloudJson());
    app["updater"]["baseUrl"] = "http://127.0.0.1:41234";
    const auto settings = updaterSettings(app, cloud);
    EXPECT_EQ(settings.at("endpoints").dump(),
              R"(["http://127.0.0.1:41234/api/updates/{{target}}/{{arch}}/{{current_version}}"])");
    EXPECT_EQ(settings.at("pubkey"), app["updater"]["pubkey"]);
    app["updater"].erase("baseUrl");
    // With baseUrl removed, the endpoint is built from the cloud file's defaultServerUrl and the
    // same path.
    EXPECT_EQ(updaterSettings(app, cloud).at("endpoints").at(0),
              cloud.at("defaultServerUrl").get<std::string>() +
                  "/api/updates/{{target}}/{{arch}}/{{current_version}}");
}

TEST(AppContext, IconIsABlueDiscOnTransparentCorners) {
    const auto& icon = context().icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Four bytes per pixel, row by row: pixel (3, 16) starts at (16 × 32 + 3) × 4 = 2060.
    auto pixel = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
    EXPECT_EQ(pixel(0, 0)[3], 0);  // corner
    EXPECT_EQ(pixel(31, 31)[3], 0);
    const auto blue = pixel(3, 16);  // inside the disc, outside the emblem
    EXPECT_EQ((std::array{blue[0], blue[1], blue[2], blue[3]}),
              (std::array<std::uint8_t, 4>{37, 99, 235, 255}));
    const auto centre = pixel(16, 16);  // the emblem is white
    EXPECT_EQ((std::array{centre[0], centre[1], centre[2]}),
              (std::array<std::uint8_t, 3>{255, 255, 255}));
    int partial = 0;  // a soft edge: partly covered pixels around the disc
    // Starts at byte 3 and steps by 4, so only alpha bytes are read. Values strictly between 0 and
    // 255 count as partly covered.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
        if (icon.rgba[i] > 0 && icon.rgba[i] < 255) ++partial;
    }
    EXPECT_GT(partial, 30);
}

TEST(AppContext, BuildValues) {
    EXPECT_EQ(context().build.devUrl, "http://localhost:1430");
    EXPECT_EQ(context().build.frontendDist, "../dist");
    EXPECT_EQ(
        context().build.icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));
}

TEST(SemanticVersion, ParsesOnlyThreeDecimalNumbers) {
    const auto v = SemanticVersion::parse("10.0.7");
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.patch, 7u);
    // Refused in turn: two parts, a pre-release suffix, a leading zero, an empty part, letters,
    // four parts and the empty string.
    for (const char* bad : {"1.3", "1.3.0-beta", "01.3.0", "1..0", "a.b.c", "1.3.0.1", ""}) {
        EXPECT_THROW(SemanticVersion::parse(bad), std::exception) << bad;
    }
}

}  // namespace
}  // namespace hw
