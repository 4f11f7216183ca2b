/*
 * Tests semantic-version ordering and the update service. Releases are published through the
 * control route. Clients then ask /api/updates/<target>/<arch>/<current version> and get 204 when
 * no newer matching release exists, or a manifest whose url points at the release's download path.
 * The package is served at the path the publish reply also gives, as a whole body with a length or
 * streamed in chunks without one.
 */
#include "base64.hpp"
#include "design_file.hpp"
#include "test_client.hpp"
#include "version_order.hpp"

namespace devcloud::testing {
namespace {

using UpdatesTest = DevCloudTest;

// The manifest hands this text back base64-encoded, as the first service test checks.
const std::string kSignature =
    "untrusted comment: signature from minisign secret "
    "key\nRUQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n"
    "trusted comment: timestamp:1700000000\tfile:update.tar.gz\nabcd\n";

TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
    struct Case {
        const char* left;
        const char* right;
        // The expected sign of compareVersions(left, right): -1, 0 or 1.
        int sign;
    };
    // Numeric parts compare as numbers (10 above 9), a pre-release ranks below its release, a
    // numeric pre-release identifier ranks below a text one, and build metadata after + is
    // ignored.
    const Case cases[] = {
        {"1.3.0", "1.3.0", 0},         {"1.4.0", "1.3.0", 1},
        {"1.3.10", "1.3.9", 1},        {"2.0.0", "1.99.99", 1},
        {"1.4.0-beta.1", "1.4.0", -1}, {"1.4.0-beta.2", "1.4.0-beta.10", -1},
        {"1.4.0-alpha", "1.4.0-1", 1}, {"1.3.0+build.7", "1.3.0", 0},
    };
    for (const auto& c : cases) {
        const auto result = compareVersions(c.left, c.right);
        ASSERT_TRUE(result) << c.left << " vs " << c.right;
        // (r > 0) - (r < 0) maps any result to its sign, so only the sign is checked; for example,
        // a result of 7 gives 1 - 0 = 1.
        EXPECT_EQ((*result > 0) - (*result < 0), c.sign) << c.left << " vs " << c.right;
    }
    // A version without three parts or with a leading v is not compared at all, and the result is
    // empty.
    EXPECT_FALSE(compareVersions("1.3", "1.3.0"));
    EXPECT_FALSE(compareVersions("v1.3.0", "1.3.0"));
}

TEST_F(UpdatesTest, NothingNewerGives204AndANewerReleaseItsManifest) {
    // Before anything is published, every query gets 204.
    EXPECT_EQ(client->Get("/api/updates/linux/x86_64/1.3.0")->status, 204);

    control("POST", "/updates",
            {{"version", "1.4.0"},
             {"target", "linux"},
             {"arch", "x86_64"},
             {"packageBase64", base64Encode("pkg")},
             {"signature", kSignature},
             {"notes", "Faster sync"},
             {"pubDate", "2024-05-01T10:00:00Z"}});
    control("POST", "/updates",
            {{"version", "1.5.0"},
             {"target", "windows"},
             {"arch", "x86_64"},
             {"packageBase64", base64Encode("exe")},
             {"signature", kSignature}});

    // The download url in the manifest is built from this Host header.
    auto offered = client->Get("/api/updates/linux/x86_64/1.3.0", {{"Host", "localhost:3030"}});
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->status, 200);
    const json manifest = json::parse(offered->body);
    EXPECT_EQ(manifest["version"], "1.4.0");
    EXPECT_EQ(manifest["url"], "http://localhost:3030/downloads/r1/update-1.4.0.tar.gz");
    EXPECT_EQ(manifest["signature"], base64Encode(kSignature));
    EXPECT_EQ(manifest["notes"], "Faster sync");
    EXPECT_EQ(manifest["pub_date"], "2024-05-01T10:00:00Z");

    // A current version equal to or above the release, another arch and another target each get
    // 204; the windows 1.5.0 release is never offered to linux.
    for (const char* path :
         {"/api/updates/linux/x86_64/1.4.0", "/api/updates/linux/x86_64/1.5.0",
          "/api/updates/linux/aarch64/1.3.0", "/api/updates/darwin/x86_64/1.3.0"}) {
        EXPECT_EQ(client->Get(path)->status, 204) << path;
    }
    // A current version that is not a semantic version is refused with 400 instead of 204.
    EXPECT_EQ(client->Get("/api/updates/linux/x86_64/latest")->status, 400);
}

TEST_F(UpdatesTest, TheNewestOfSeveralReleasesIsOffered) {
    // These are published out of order. 1.6.0-beta.1 outranks 1.5.2 because its core version is
    // higher, so a pre-release is offered here.
    for (const char* version : {"1.4.0", "1.6.0-beta.1", "1.5.2", "1.3.5"}) {
        control("POST", "/updates",
                {{"version", version},
                 {"target", "linux"},
                 {"arch", "x86_64"},
                 {"packageBase64", base64Encode(version)},
                 {"signature", kSignature}});
    }
    EXPECT_EQ(json::parse(client->Get("/api/updates/linux/x86_64/1.3.0")->body)["version"],
              "1.6.0-beta.1");
}

TEST_F(UpdatesTest, PackageIsServedWithItsLengthOrWithoutWhenAsked) {
    // 300000 bytes is more than four 65536-byte chunks, so the streamed download spans five
    // chunks.
    const std::string package = makePatternBytes(300'000);
    const std::string path = control("POST", "/updates",
                                     {{"version", "1.4.0"},
                                      {"target", "linux"},
                                      {"arch", "x86_64"},
                                      {"packageBase64", base64Encode(package)},
                                      {"signature", kSignature},
                                      {"filename", "hw-1.4.0.tar.gz"}})["release"]["path"];
    // filename sets the last path part; without it the name is update-<version>.tar.gz, as in the
    // first service test.
    EXPECT_EQ(path, "/downloads/r1/hw-1.4.0.tar.gz");
    auto whole = client->Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Length"), "300000");
    EXPECT_EQ(whole->body, package);

    // With omitLength the package is sent without Content-Length, in chunkBytes pieces intervalMs
    // apart; the body must still arrive whole.
    const std::string chunkedPath = control("POST", "/updates",
                                            {{"version", "1.5.0"},
                                             {"target", "linux"},
                                             {"arch", "x86_64"},
                                             {"packageBase64", base64Encode(package)},
                                             {"signature", kSignature},
                                             {"omitLength", true},
                                             {"chunkBytes", 65536},
                                             {"intervalMs", 5}})["release"]["path"];
    auto streamed = client->Get(chunkedPath);
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(streamed->has_header("Content-Length"));
    EXPECT_EQ(streamed->body, package);

    // Only the published file name is served; any other name under the same release prefix gets
    // 404.
    EXPECT_EQ(client->Get("/downloads/r1/other-name.tar.gz")->status, 404);
}

TEST_F(UpdatesTest, PublishingNeedsAPackageASignatureAndAVersion) {
    // Each body breaks one requirement: the first has no package, the second no signature, and the
    // third a version that is not a semantic version.
    for (const json& release :
         {json{{"version", "1.4.0"}, {"target", "linux"}, {"arch", "x86_64"}, {"signature", "s"}},
          json{
              {"version", "1.4.0"}, {"target", "linux"}, {"arch", "x86_64"}, {"packageBase64", ""}},
          json{{"version", "soon"},
               {"target", "linux"},
               {"arch", "x86_64"},
               {"packageBase64", ""},
               {"signature", "s"}}}) {
        EXPECT_EQ(client->Post("/_control/updates", release.dump(), "application/json")->status,
                  400)
            << release.dump();
    }
}

}  // namespace
}  // namespace devcloud::testing
