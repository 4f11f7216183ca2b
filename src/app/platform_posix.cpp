#include <unistd.h>

#include "app/platform.h"

namespace hw {

bool runningAsRoot() { return geteuid() == 0; }

}  // namespace hw
