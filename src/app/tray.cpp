/*
 * Builds the tray icon and its menu, waits for a system tray that is not there yet, and acts on
 * the menu's choices. setup_tray checks for a tray at once or polls on a timer the app keeps;
 * either way makeTray builds the menu through tray_menu, attaches it for right and left clicks and
 * hands menu and icon to the app. Each action reports its id to on_tray_menu; hide_on_close turns
 * a close request into hiding.
 */
#include "app/tray.h"

#include <QAction>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace hw {
namespace {

struct MenuItem {
    const char* id;
    const char* text;
};
constexpr MenuItem kMenu[] = {{"show", "Open Hoopwright Voru"}, {"quit", "Quit"}};
constexpr char kNoTray[] = "no system tray is available";
constexpr auto kTrayPollInterval = std::chrono::milliseconds(250);

}  // namespace

std::unique_ptr<QMenu> tray_menu(HostApp& app) {
    auto menu = std::make_unique<QMenu>();
    for (const MenuItem& item : kMenu) {
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromUtf8(item.id));
        // The id is copied into a std::string so the lambda owns its text; the app is captured by
        // reference and must outlive the action, which is also the connection's context.
        const std::string id = item.id;
        QObject::connect(action, &QAction::triggered, action,
                         [&app, id] { on_tray_menu(app, id); });
    }
    return menu;
}

namespace {

// The icon with its menu, once a tray is there. Returns the error text.
std::optional<std::string> makeTray(HostApp& app) {
    const QIcon icon = app.defaultWindowIcon();
    if (icon.isNull()) return "the default window icon is missing";

    auto menu = tray_menu(app);

    // Made last, so that a failure above leaves no half-built tray behind.
    auto tray = std::make_unique<QSystemTrayIcon>(icon);
    tray->setContextMenu(menu.get());  // a right click opens the menu
    QMenu* shown = menu.get();
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, shown,
                     [shown](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger) return;
                         // A left click opens the same menu, above the pointer; below it
                         // when a tray at the top of the screen leaves no room above.
                         const QPoint pointer = QCursor::pos();
                         // Example: a pointer at y 10 with a menu 100 high gives y -90, above an
                         // available top of 0, so the menu opens at the pointer instead; with no
                         // screen under the pointer the place above is kept.
                         QPoint at = pointer - QPoint(0, shown->sizeHint().height());
                         const QScreen* screen = QGuiApplication::screenAt(pointer);
                         if (screen && at.y() < screen->availableGeometry().top()) at = pointer;
                         shown->popup(at);
                     });
    tray->show();
    // QSystemTrayIcon does not take ownership of its context menu, so the app keeps both alive.
    app.keep(std::move(menu));
    app.keep(std::move(tray));
    return std::nullopt;
}

}  // namespace

void setup_tray(HostApp& app, SetupDone done, std::chrono::milliseconds wait,
                TrayAvailable trayAvailable) {
    if (!trayAvailable) trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (trayAvailable()) {
        done(makeTray(app));
        return;
    }
    // A zero or negative wait gives up at once, without a timer.
    if (wait <= std::chrono::milliseconds::zero()) {
        done(kNoTray);
        return;
    }
    // Qt tells of no tray that appears; asking it again is cheap.
    auto poll = std::make_unique<QTimer>();
    QTimer* timer = poll.get();
    timer->setInterval(kTrayPollInterval);
    // Started before the timer and captured by value, so every tick measures from setup.
    QElapsedTimer waited;
    waited.start();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [&app, timer, waited, wait, trayAvailable = std::move(trayAvailable),
                      done = std::move(done)] {
                         // The timer stops before `done` runs, so `done` is called once; the
                         // default 60-second wait allows about 240 checks.
                         if (trayAvailable()) {
                             timer->stop();
                             done(makeTray(app));
                         } else if (std::chrono::milliseconds(waited.elapsed()) >= wait) {
                             timer->stop();
                             done(kNoTray);
                         }
                     });
    timer->start();
    app.keep(std::move(poll));
}

void on_tray_menu(HostApp& app, std::string_view id) {
    // Ids other than these two are ignored.
    if (id == "show") {
        QWidget* window = app.window("main");
        if (!window) return;
        window->show();
        // A minimized window is shown but not raised or activated; an already active one needs
        // neither.
        if (!window->isMinimized() && !window->isActiveWindow()) {
            window->raise();
            window->activateWindow();
        }
    } else if (id == "quit") {
        app.exit(0);
    }
}

void hide_on_close(QWidget& window, WindowEvent& event) {
    // Every other window event passes through untouched.
    if (event.kind() != WindowEvent::Kind::CloseRequested) return;
    window.hide();
    event.preventClose();
}

}  // namespace hw
