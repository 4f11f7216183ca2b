/*
 * Tests nextRedirect, which decides whether and how an HTTP redirect is followed: the refusal text
 * written to error, whether credentials are dropped, the method and body after each status, and
 * how relative locations resolve.
 */
#include "services/http/redirect_rules.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

std::optional<RedirectStep> next(const char* from, const char* method, int status,
                                 const char* location, std::string* error = nullptr) {
    std::string ignored;
    // A local string takes the error when the caller passes none, so nextRedirect always has
    // somewhere to write.
    return nextRedirect(QUrl(from), method, status, location, error ? error : &ignored);
}

TEST(RedirectRules, NeverFromHttpsToHttp) {
    std::string error;
    EXPECT_FALSE(next("https://cloud.example/a", "GET", 302, "http://cloud.example/b", &error));
    EXPECT_EQ(error, "redirect from https to http refused: http://cloud.example/b");
    // http to https is an upgrade and is followed.
    EXPECT_TRUE(next("http://localhost:3030/a", "GET", 302, "https://cloud.example/b"));
    EXPECT_FALSE(next("https://cloud.example/a", "GET", 302, "ftp://cloud.example/b", &error));
    EXPECT_EQ(error, "redirect to an unsupported address: ftp://cloud.example/b");
}

TEST(RedirectRules, CredentialsStayOnlyWithinTheOrigin) {
    struct Case {
        const char* from;
        const char* location;
        bool drop;
    } cases[] = {
        {"https://cloud.example/a", "/b", false},
        {"https://cloud.example/a", "https://cloud.example:443/b", false},
        {"https://cloud.example/a", "https://CLOUD.example/b", false},
        {"https://cloud.example/a", "https://files.example/b", true},
        {"https://cloud.example/a", "https://cloud.example:8443/b", true},
        {"https://cloud.example/a", "https://sub.cloud.example/b", true},
        {"http://localhost:3030/a", "https://localhost:3030/b", true},
        {"http://localhost:3030/a", "//evil.example/b", true},
    };
    // Credentials stay only for the same scheme, host and port: host case is ignored and an
    // explicit 443 matches https, while a subdomain, another port, a scheme change or a
    // protocol-relative //host drops them.
    for (const auto& c : cases) {
        const auto step = next(c.from, "GET", 302, c.location);
        ASSERT_TRUE(step) << c.location;
        EXPECT_EQ(step->dropCredentials, c.drop) << c.from << " -> " << c.location;
    }
}

TEST(RedirectRules, MethodAfterRedirect) {
    // 303 turns POST into GET and drops the body; 301 and 302 also turn POST into GET but keep
    // PUT; 307 and 308 keep method and body; HEAD stays HEAD.
    EXPECT_EQ(next("https://c.example/", "POST", 303, "/x")->method, "GET");
    EXPECT_TRUE(next("https://c.example/", "POST", 303, "/x")->dropBody);
    EXPECT_EQ(next("https://c.example/", "POST", 302, "/x")->method, "GET");
    EXPECT_EQ(next("https://c.example/", "POST", 301, "/x")->method, "GET");
    EXPECT_EQ(next("https://c.example/", "PUT", 302, "/x")->method, "PUT");
    EXPECT_EQ(next("https://c.example/", "POST", 307, "/x")->method, "POST");
    EXPECT_FALSE(next("https://c.example/", "POST", 308, "/x")->dropBody);
    EXPECT_EQ(next("https://c.example/", "HEAD", 303, "/x")->method, "HEAD");
}

TEST(RedirectRules, RelativeLocationsResolveAgainstTheRequest) {
    // A relative name replaces the last path segment and drops the query: from /api/a?q=1, b gives
    // /api/b, while /root replaces the whole path.
    EXPECT_EQ(next("https://c.example/api/a?q=1", "GET", 302, "b")->target.toString(),
              "https://c.example/api/b");
    EXPECT_EQ(next("https://c.example/api/a", "GET", 302, "/root")->target.toString(),
              "https://c.example/root");
}

}  // namespace
}  // namespace hw
