#include "channel/own_page.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

TEST(OwnPage, AddressOfAPageFile) {
    EXPECT_EQ(ownPageUrl("index.html").toString(), "hwhost://app/index.html");
    EXPECT_EQ(originOf(ownPageUrl("index.html")), "hwhost://app");
    EXPECT_EQ(originOf(QUrl("https://evil.example:8443/a?b")), "https://evil.example:8443");
}

TEST(OwnPage, NavigationStaysOnTheOwnPage) {
    const QUrl none;
    const QUrl own("hwhost://app/index.html");
    struct Case {
        QUrl current;
        const char* target;
        bool allowed;
    } cases[] = {
        {none, "hwhost://app/index.html", true},  // the first load
        {own, "hwhost://app/index.html", true},   // a reload
        {own, "hwhost://app/index.html#settings", true},
        {own, "https://cloud.hoopwright.example/", false},
        {own, "http://localhost:3030/", false},
        {own, "file:///etc/passwd", false},
        {own, "hwhost://other/index.html", false},
        {own, "hwhost://app:8080/index.html", false},
        {own, "hwhost://user@app/index.html", false},
        {own, "data:text/html,<p>hi</p>", false},
        {own, "javascript:alert(1)", false},
        {own, "about:blank", false},
        {QUrl("https://evil.example/"), "hwhost://app/index.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNavigationAllowed(c.current, QUrl(c.target)), c.allowed)
            << c.current.toString().toStdString() << " -> " << c.target;
    }
}

}  // namespace
}  // namespace hw
