#include "app/tray.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

namespace hw {
namespace {

struct MenuItem {
    const char* id;
    const char* text;
};
constexpr MenuItem kMenu[] = {{"show", "Open Hoopwright Voru"}, {"quit", "Quit"}};

}  // namespace

std::unique_ptr<QMenu> tray_menu(HostApp& app) {
    auto menu = std::make_unique<QMenu>();
    for (const MenuItem& item : kMenu) {
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::fromUtf8(item.id));
        const std::string id = item.id;
        QObject::connect(action, &QAction::triggered, action,
                         [&app, id] { on_tray_menu(app, id); });
    }
    return menu;
}

std::optional<std::string> setup_tray(HostApp& app) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return "no system tray is available";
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
                         QPoint at = pointer - QPoint(0, shown->sizeHint().height());
                         const QScreen* screen = QGuiApplication::screenAt(pointer);
                         if (screen && at.y() < screen->availableGeometry().top()) at = pointer;
                         shown->popup(at);
                     });
    tray->show();
    app.keep(std::move(menu));
    app.keep(std::move(tray));
    return std::nullopt;
}

void on_tray_menu(HostApp& app, std::string_view id) {
    if (id == "show") {
        QWidget* window = app.window("main");
        if (!window) return;
        window->show();
        if (!window->isMinimized() && !window->isActiveWindow()) {
            window->raise();
            window->activateWindow();
        }
    } else if (id == "quit") {
        app.exit(0);
    }
}

void hide_on_close(QWidget& window, WindowEvent& event) {
    if (event.kind() != WindowEvent::Kind::CloseRequested) return;
    window.hide();
    event.preventClose();
}

}  // namespace hw
