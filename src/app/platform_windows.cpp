#include "app/platform.h"

namespace hw {

bool runningAsRoot() { return false; }

}  // namespace hw
