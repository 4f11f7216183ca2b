#include <QProcess>

#include "app/updater_setup.h"

namespace hw {

// The system's installer replaced the program in place: it is started and let go.
RestartHandler restartAfterUpdate(std::shared_ptr<updater::UpdateHandoff>,
                                  updater::InstanceLockHandover) {
    return [](const QStringList& command) {
        QProcess::startDetached(command.front(), command.mid(1));
    };
}

}  // namespace hw
