/*
 * Implements four host services, each answering one operation and returning false for any other.
 * The host name and the version are answered at once. open_path opens a path only when it equals
 * the single path that the admitted-path callback gives at that moment. restart hands control to
 * the restart callback without settling.
 */
#include "services/system_services.h"

#include <QDesktopServices>
#include <QSysInfo>
#include <QUrl>

#include "channel/args.h"

namespace hw {

bool OsService::call(std::string_view operation, const nlohmann::json&, const CallContext&,
                     Settle settle) {
    if (operation != "hostname") return false;
    const QString host = QSysInfo::machineHostName();
    // An empty host name is sent as JSON null rather than as an empty text.
    settle(CallResult::success(host.isEmpty() ? nlohmann::json()
                                              : nlohmann::json(host.toStdString())));
    return true;
}

bool AppInfoService::call(std::string_view operation, const nlohmann::json&, const CallContext&,
                          Settle settle) {
    if (operation != "version") return false;
    settle(CallResult::success(version_));
    return true;
}

bool OpenerService::call(std::string_view operation, const nlohmann::json& args,
                         const CallContext& context, Settle settle) {
    if (operation != "open_path") return false;
    try {
        const std::string path = stringArg(args, "path", context.command);
        const auto admitted = admittedPath_();
        // Only an exact text match passes, with no normalization, so a path naming the same folder
        // differently is refused; an empty path is refused even when the callback gives an empty
        // text.
        if (!admitted || path.empty() || path != *admitted) {
            settle(CallResult::failure("path not allowed: " + path));
        } else if (!open_(path)) {
            settle(CallResult::failure("cannot open " + path));
        } else {
            settle(CallResult::success());
        }
    } catch (const InvalidArgs& e) {
        settle(CallResult::failure(e.what()));
    }
    return true;
}

bool openWithSystem(const std::string& path) {
    // fromLocalFile builds a file URL, so the path is never read as a web address.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

bool ProcessService::call(std::string_view operation, const nlohmann::json&, const CallContext&,
                          Settle) {
    if (operation != "restart") return false;
    restart_();  // never settles: the program ends and starts again
    return true;
}

}  // namespace hw
