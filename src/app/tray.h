#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"

class QMenu;

namespace hw {

// The tray menu: "Open Hoopwright Voru" (id "show") and "Quit" (id "quit"), each action
// named by its id and handing it to on_tray_menu when chosen.
std::unique_ptr<QMenu> tray_menu(HostApp& app);

// The setup step: the tray icon with its menu ("show", "quit"). Returns the error text when
// the tray cannot be made.
std::optional<std::string> setup_tray(HostApp& app);

// The tray menu's handler, with the chosen item's id.
void on_tray_menu(HostApp& app, std::string_view id);

// The window-event listener: a close request hides the window and is vetoed.
void hide_on_close(QWidget& window, WindowEvent& event);

}  // namespace hw
