#include "app/chromium_flags.h"

#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

namespace hw {
namespace {

// The page's 10 s synchronisation must keep its period while the window sits hidden in the
// tray: without these, Chromium aligns a hidden page's timers to whole seconds and, after
// five minutes hidden, runs them only once a minute.
constexpr std::string_view kKeepTimersRunning =
    "--disable-background-timer-throttling "
    "--disable-features=IntensiveWakeUpThrottling "
    "--disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";

}  // namespace

std::string chromiumFlags(std::string_view existing, bool runningAsRoot) {
    std::string flags(existing);
    if (!flags.empty()) flags += ' ';
    flags += kKeepTimersRunning;
    // Chromium's sandbox refuses to start as root (the CI runs as root); an ordinary user
    // keeps the sandbox.
    if (runningAsRoot) flags += " --no-sandbox";
    return flags;
}

void applyChromiumFlags() {
#if defined(_WIN32)
    const bool root = false;
#else
    const bool root = geteuid() == 0;
#endif
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(chromiumFlags(existing.toStdString(), root)));
}

}  // namespace hw
