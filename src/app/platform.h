#pragma once
// What start-up asks of the operating system, behind one narrow interface; each platform
// answers in platform_posix.cpp or platform_windows.cpp.

#include <QString>

namespace hw {

// Whether the process runs as the system's superuser (root on POSIX; never on Windows, where
// the web engine's sandbox starts for administrators too).
bool runningAsRoot();

// The folder for this user's local sockets, private to the user (the runtime folder on POSIX),
// or empty where a socket's name is no path (Windows: named pipes).
QString localSocketFolder();

}  // namespace hw
