/*
 * Windows: never root, and no socket folder, since pipes are named.
 */
#include "app/platform.h"

namespace hw {

bool runningAsRoot() { return false; }

QString localSocketFolder() { return {}; }

}  // namespace hw
