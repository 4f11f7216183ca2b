#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"

class QMenu;

namespace hw {

// The tray menu: "Open Hoopwright Voru" (id "show") and "Quit" (id "quit"), each action
// named by its id and handing it to on_tray_menu when chosen.
std::unique_ptr<QMenu> tray_menu(HostApp& app);

// How long start-up waits for a system tray that is not there yet: at login the tray host
// may come up after the program's autostart entry.
inline constexpr std::chrono::milliseconds kTrayWaitLimit = std::chrono::seconds(60);

// Asks whether a system tray is there now.
using TrayAvailable = std::function<bool()>;

// The setup step: the tray icon with its menu ("show", "quit"). Without a system tray it
// looks again every quarter of a second, the window shown meanwhile, and makes the icon as
// soon as one appears; `done` gets "no system tray is available" once `wait` has passed
// without one, or the error text when the tray cannot be made.
void setup_tray(HostApp& app, SetupDone done, std::chrono::milliseconds wait = kTrayWaitLimit,
                TrayAvailable trayAvailable = {});

// The tray menu's handler, with the chosen item's id.
void on_tray_menu(HostApp& app, std::string_view id);

// The window-event listener: a close request hides the window and is vetoed.
void hide_on_close(QWidget& window, WindowEvent& event);

}  // namespace hw
