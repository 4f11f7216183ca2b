#include "app/chromium_flags.h"

#include <QByteArray>
#include <QtGlobal>

#include "app/platform.h"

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

bool backgroundThrottlingDisabled(const std::vector<WindowDefinition>& windows) {
    for (const auto& window : windows) {
        if (window.backgroundThrottling == "disabled") return true;
    }
    return false;
}

std::string chromiumFlags(std::string_view existing, bool runningAsRoot,
                          bool keepHiddenPagesRunning) {
    std::string flags(existing);
    if (keepHiddenPagesRunning) {
        if (!flags.empty()) flags += ' ';
        flags += kKeepTimersRunning;
    }
    // Chromium's sandbox refuses to start as root (the CI runs as root); an ordinary user
    // keeps the sandbox.
    if (runningAsRoot) flags += flags.empty() ? "--no-sandbox" : " --no-sandbox";
    return flags;
}

void applyChromiumFlags(const std::vector<WindowDefinition>& windows) {
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(chromiumFlags(existing.toStdString(), runningAsRoot(),
                                                    backgroundThrottlingDisabled(windows))));
}

}  // namespace hw
