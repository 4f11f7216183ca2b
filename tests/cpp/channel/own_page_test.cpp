#include "channel/own_page.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

TEST(OwnPage, AddressOfAPageFile) {
    EXPECT_EQ(ownPageUrl("index.html").toString(), "hwhost://app/index.html");
    EXPECT_EQ(originOf(ownPageUrl("index.html")), "hwhost://app");
    EXPECT_EQ(originOf(QUrl("https://evil.example:8443/a?b")), "https://evil.example:8443");
}

TEST(OwnPage, OnlyTheHostLoadsTheMainFrameAndOnlyTheOwnPageIsShown) {
    const QUrl none;
    const QUrl own("hwhost://app/index.html");
    const QUrl elsewhere("https://evil.example/");
    using enum Navigation;
    struct Case {
        QUrl current;
        const char* target;
        Navigation kind;
        bool allowed;
    } cases[] = {
        {none, "hwhost://app/index.html", HostLoad, true},  // the first load
        {own, "hwhost://app/index.html", HostLoad, true},   // again, after the renderer ended
        {own, "https://cloud.hoopwright.example/", HostLoad, false},
        {own, "hwhost://other/index.html", HostLoad, false},
        // Reload, back, forward, a link, a script, a dropped address: never, wherever to.
        {own, "hwhost://app/index.html", MainFrame, false},
        {own, "hwhost://app/index.html#settings", MainFrame, false},
        {none, "hwhost://app/index.html", MainFrame, false},
        {own, "file:///etc/passwd", MainFrame, false},
        // Frames inside the own page stay on it.
        {own, "hwhost://app/frame.html", SubFrame, true},
        {none, "hwhost://app/frame.html", SubFrame, true},
        {own, "https://cloud.hoopwright.example/", SubFrame, false},
        {own, "http://localhost:3030/", SubFrame, false},
        {own, "file:///etc/passwd", SubFrame, false},
        {own, "hwhost://other/index.html", SubFrame, false},
        {own, "hwhost://app:8080/index.html", SubFrame, false},
        {own, "hwhost://user@app/index.html", SubFrame, false},
        {own, "data:text/html,<p>hi</p>", SubFrame, false},
        {own, "javascript:alert(1)", SubFrame, false},
        {own, "about:blank", SubFrame, false},
        {elsewhere, "hwhost://app/index.html", SubFrame, false},
    };
    for (const auto& c : cases) {
        // The kind is printed as its number for the failure message.
        EXPECT_EQ(isNavigationAllowed(c.current, QUrl(c.target), c.kind), c.allowed)
            << c.current.toString().toStdString() << " -> " << c.target << " as "
            << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace hw
