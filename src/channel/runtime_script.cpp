/*
 * Assembles the JavaScript the page runtime is injected with. It reads the built-in runtime
 * resource and fills in a compact JSON description of the OS and the Qt web channel client
 * library. It then prefixes a userscript header naming the own origin.
 */
#include "channel/runtime_script.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <stdexcept>

#include "channel/own_page.h"

namespace hw {
namespace {

QString readResource(const QString& path) {
    QFile file(path);
    // A missing resource is a build fault, so it throws rather than injecting an incomplete
    // runtime.
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing built-in resource " + path.toStdString());
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// The platform is fixed at compile time by the target macros; only the version is read at run
// time.
OsInfo currentOsInfo() {
#if defined(_WIN32)
    const QString platform = QStringLiteral("windows");
#elif defined(__APPLE__)
    const QString platform = QStringLiteral("macos");
#else
    const QString platform = QStringLiteral("linux");
#endif
    return {platform, QSysInfo::productVersion()};
}

QString runtimeScriptSource(const OsInfo& os) {
    const QString os_json = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"platform", os.platform}, {"version", os.version}})
            .toJson(QJsonDocument::Compact));
    QString runtime = readResource(QStringLiteral(":/hw/channel/runtime.js"));
    // QString::replace substitutes every occurrence, e.g. __HW_OS__ becomes
    // {"platform":"linux","version":"…"}.
    runtime.replace(QStringLiteral("__HW_OS__"), os_json);
    runtime.replace(QStringLiteral("__HW_WEBCHANNEL__"),
                    readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    return QStringLiteral("// ==UserScript==\n// @include %1/*\n// ==/UserScript==\n")
               .arg(QLatin1String(kOwnOrigin)) +
           runtime;
}

}  // namespace hw
