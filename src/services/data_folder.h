#pragma once

#include <QString>

namespace hw {

// The program's data folder, named after its application identifier: %APPDATA%\<id> on
// Windows, $XDG_DATA_HOME/<id> (default ~/.local/share/<id>) elsewhere.
QString dataFolder(const QString& identifier);

}  // namespace hw
