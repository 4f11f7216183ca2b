/*
 * POSIX: an effective user id of zero is root; sockets use the runtime folder.
 */
#include <unistd.h>

#include <QStandardPaths>

#include "app/platform.h"

namespace hw {

bool runningAsRoot() { return geteuid() == 0; }

QString localSocketFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace hw
