#include "channel/url_scope.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

TEST(UrlPattern, AcceptsOnlySchemeHostPortAndAnyPath) {
    EXPECT_TRUE(UrlPattern::parse("https://cloud.example/*"));
    EXPECT_TRUE(UrlPattern::parse("http://localhost:3030/*"));
    // Each entry breaks one rule: a missing star, a path before the star, user info, no scheme, an
    // empty host, a scheme other than http or https, a query, and an empty string.
    for (const char* bad : {"https://cloud.example/", "https://cloud.example/api/*",
                            "https://user@cloud.example/*", "cloud.example/*", "https:///*",
                            "ftp://cloud.example/*", "https://cloud.example/*?q", ""}) {
        EXPECT_FALSE(UrlPattern::parse(bad)) << bad;
    }
}

TEST(UrlScope, DenyWinsOverAllow) {
    // The deny pattern spells out :443, yet it still blocks an address with no port. So the https
    // default port compares as equal to an explicit 443.
    UrlScope scope({*UrlPattern::parse("https://cloud.example/*")},
                   {*UrlPattern::parse("https://cloud.example:443/*")});
    EXPECT_FALSE(scope.admits("https://cloud.example/x"));
}

TEST(UrlScope, EmptyScopeAdmitsNothing) {
    // With no allow patterns at all, every address is refused.
    EXPECT_FALSE(UrlScope().admits("https://cloud.example/"));
}

TEST(UrlScope, RefusalTextNamesTheAddressAsSent) {
    EXPECT_EQ(urlNotAllowedText("http://127.0.0.1:3030/api"),
              "url not allowed on the configured scope: http://127.0.0.1:3030/api");
}

}  // namespace
}  // namespace hw
