#pragma once

#include <QString>

namespace hw {

struct OsInfo {
    QString platform;  // "linux", "windows", "macos"
    QString version;
};

OsInfo currentOsInfo();

// The source of the script injected into the own page's main frame: Qt's web channel client
// and the runtime that defines `window.hwHost`. The metadata block limits it to the own page.
QString runtimeScriptSource(const OsInfo& os);

}  // namespace hw
