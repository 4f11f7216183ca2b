/*
 * Builds the per-user data folder path for an identifier from the platform's environment, without
 * creating the folder.
 */
#include "services/data_folder.h"

#include <QDir>

namespace hw {

QString dataFolder(const QString& identifier) {
#if defined(_WIN32)
    const QString base = qEnvironmentVariable("APPDATA");
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored just like an empty one.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
#endif
    return QDir(base).filePath(identifier);
}

}  // namespace hw
