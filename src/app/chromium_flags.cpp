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

// The page draws text, borders and colours only: no canvas, WebGL or video. The engine's GPU
// work (a thread of the browser process in this engine) holds a GL context and its driver's
// buffers for nothing; drawn in software the station holds about 5 MB less, and the window
// looks the same.
constexpr std::string_view kDrawInSoftware = "--disable-gpu";

// Without the sandbox the two zygote processes only fork renderers faster, and the one page
// has one renderer for the program's life: without them the station runs two processes
// instead of four (about 75 MB less RSS summed over the processes, 8 MB less memory). The
// sandbox needs the zygote (Chromium refuses to start with --no-zygote and the sandbox on),
// so it goes only where the sandbox does.
constexpr std::string_view kWithoutSandbox = "--no-sandbox --no-zygote";

void append(std::string& flags, std::string_view more) {
    if (!flags.empty()) flags += ' ';
    flags += more;
}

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
    if (keepHiddenPagesRunning) append(flags, kKeepTimersRunning);
    append(flags, kDrawInSoftware);
    // Chromium's sandbox refuses to start as root (the CI runs as root); an ordinary user
    // keeps the sandbox.
    if (runningAsRoot) append(flags, kWithoutSandbox);
    return flags;
}

void applyChromiumFlags(const std::vector<WindowDefinition>& windows) {
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(chromiumFlags(existing.toStdString(), runningAsRoot(),
                                                    backgroundThrottlingDisabled(windows))));
}

}  // namespace hw
