#include "app/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace hw {
namespace {

class FakeHost : public HostApp {
  public:
    QWidget* window(std::string_view label) override { return label == "main" ? main : nullptr; }
    QIcon defaultWindowIcon() const override { return {}; }
    HostService* service(std::string_view) override { return nullptr; }
    void keep(std::unique_ptr<QObject> object) override { kept.push_back(std::move(object)); }
    void exit(int code) override { exits.push_back(code); }
    void restart() override {}

    QWidget* main = nullptr;
    std::vector<std::unique_ptr<QObject>> kept;
    std::vector<int> exits;
};

TEST(HideOnClose, CloseRequestHidesAndIsVetoed) {
    QWidget window;
    window.show();
    WindowEvent close(WindowEvent::Kind::CloseRequested);
    hide_on_close(window, close);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(close.closePrevented());

    // Again while hidden: hidden again, vetoed again.
    WindowEvent again(WindowEvent::Kind::CloseRequested);
    hide_on_close(window, again);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(again.closePrevented());
}

TEST(HideOnClose, OtherEventsChangeNothing) {
    QWidget window;
    window.show();
    WindowEvent other(WindowEvent::Kind::Other);
    hide_on_close(window, other);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(other.closePrevented());
}

TEST(TrayMenu, ShowBringsTheWindowBack) {
    QWidget window;
    FakeHost host;
    host.main = &window;
    on_tray_menu(host, "show");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(host.exits.empty());
}

TEST(TrayMenu, ShowLeavesAMinimisedWindowMinimised) {
    QWidget window;
    window.showMinimized();
    window.hide();
    FakeHost host;
    host.main = &window;
    on_tray_menu(host, "show");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
}

TEST(TrayMenu, QuitExitsWithZero) {
    FakeHost host;
    on_tray_menu(host, "quit");
    EXPECT_EQ(host.exits, std::vector<int>{0});
}

TEST(TrayMenu, IdsAreComparedWhole) {
    QWidget window;
    FakeHost host;
    host.main = &window;
    for (const char* id : {"Show", "QUIT", "quit ", "", "show-all"}) on_tray_menu(host, id);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(host.exits.empty());
}

TEST(TrayMenu, ShowWithoutWindowDoesNothing) {
    FakeHost host;
    on_tray_menu(host, "show");
    EXPECT_TRUE(host.exits.empty());
}

// The menu the tray shows, read item by item: its labels, its ids, and what each one does.
TEST(TrayMenu, ReadsOpenThenQuitAndEachItemDoesWhatItSays) {
    QWidget window;
    FakeHost host;
    host.main = &window;
    const auto menu = tray_menu(host);
    QStringList labels;
    QStringList ids;
    for (QAction* action : menu->actions()) {
        labels << action->text();
        ids << action->objectName();
    }
    EXPECT_EQ(labels, (QStringList{"Open Hoopwright Voru", "Quit"}));
    EXPECT_EQ(ids, (QStringList{"show", "quit"}));

    menu->actions().at(0)->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(host.exits.empty());
    menu->actions().at(1)->trigger();
    EXPECT_EQ(host.exits, std::vector<int>{0});
}

TEST(SetupTray, WithoutATrayItFailsAndLeavesNothingBehind) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    FakeHost host;
    const auto error = setup_tray(host);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "no system tray is available");
    EXPECT_TRUE(host.kept.empty());
}

}  // namespace
}  // namespace hw
