#include "app/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "qt_test_support.h"

namespace hw {
namespace {

class FakeHost : public HostApp {
  public:
    QWidget* window(std::string_view label) override { return label == "main" ? main : nullptr; }
    QIcon defaultWindowIcon() const override { return icon; }
    HostService* service(std::string_view) override { return nullptr; }
    void keep(std::unique_ptr<QObject> object) override { kept.push_back(std::move(object)); }
    void exit(int code) override { exits.push_back(code); }
    void restart() override {}

    QWidget* main = nullptr;
    QIcon icon;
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

// What the setup step reported, once it did.
struct SetupOutcome {
    SetupDone done() {
        return [this](std::optional<std::string> failure) {
            ++calls;
            error = std::move(failure);
        };
    }
    int calls = 0;
    std::optional<std::string> error;
};

bool keptATrayIcon(const FakeHost& host) {
    return std::any_of(host.kept.begin(), host.kept.end(), [](const auto& object) {
        return qobject_cast<QSystemTrayIcon*>(object.get()) != nullptr;
    });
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

TEST(SetupTray, WithoutATrayAndNoTimeToWaitItFailsAndLeavesNothingBehind) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    FakeHost host;
    SetupOutcome outcome;
    setup_tray(host, outcome.done(), std::chrono::milliseconds(0));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, "no system tray is available");
    EXPECT_TRUE(host.kept.empty());
}

TEST(SetupTray, WaitsForATrayUpToTheLimitThenFailsOnce) {
    FakeHost host;
    SetupOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    setup_tray(host, outcome.done(), std::chrono::milliseconds(700), [] { return false; });
    test::runEvents(std::chrono::milliseconds(400));
    EXPECT_EQ(outcome.calls, 0);  // still waiting
    ASSERT_TRUE(test::waitUntil([&] { return outcome.calls > 0; }, std::chrono::seconds(5)));
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_EQ(outcome.error, "no system tray is available");
    test::runEvents(std::chrono::milliseconds(600));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(keptATrayIcon(host));
}

TEST(SetupTray, ATrayThatAppearsWhileWaitingGetsTheIcon) {
    FakeHost host;
    host.icon = QIcon(QPixmap(32, 32));
    SetupOutcome outcome;
    bool trayThere = false;
    setup_tray(host, outcome.done(), std::chrono::seconds(30), [&] { return trayThere; });
    test::runEvents(std::chrono::milliseconds(600));
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_FALSE(keptATrayIcon(host));

    trayThere = true;
    ASSERT_TRUE(test::waitUntil([&] { return outcome.calls > 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_TRUE(keptATrayIcon(host));
    test::runEvents(std::chrono::milliseconds(600));
    EXPECT_EQ(outcome.calls, 1);
}

TEST(SetupTray, ATrayWithoutAnIconIsAnError) {
    FakeHost host;
    SetupOutcome outcome;
    setup_tray(host, outcome.done(), std::chrono::seconds(1), [] { return true; });
    EXPECT_EQ(outcome.error, "the default window icon is missing");
    EXPECT_TRUE(host.kept.empty());
}

}  // namespace
}  // namespace hw
