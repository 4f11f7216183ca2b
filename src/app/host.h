#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "channel/host_service.h"
#include "channel/native_command_runner.h"

class QObject;
class QWidget;

namespace hw {

class HostApp;
class InstanceLock;

// What the host hands a service when it initialises it.
struct ServiceEnvironment {
    const AppContext& context;
    QString dataFolder;
    HostApp& host;
};

using ServiceFactory = std::function<std::unique_ptr<HostService>(ServiceEnvironment&)>;
// Called once, at once or later, with the error text when the step failed.
using SetupDone = std::function<void(std::optional<std::string> error)>;
using SetupStep = std::function<void(HostApp&, SetupDone done)>;

// One event of a window as the window-event listener sees it.
class WindowEvent {
  public:
    enum class Kind { CloseRequested, Other };
    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // Vetoes a close request: the window is neither closed nor destroyed.
    void preventClose() { closePrevented_ = true; }
    bool closePrevented() const { return closePrevented_; }

  private:
    Kind kind_;
    bool closePrevented_ = false;
};

using WindowEventListener = std::function<void(QWidget& window, WindowEvent& event)>;

// Starts the program again once the host is gone: the program's path and its arguments. The
// default starts it and lets it go.
using RestartHandler = std::function<void(const QStringList& command)>;

// The host as assembled before it is built: services in registration order, the native
// command handler, the setup step and the window-event listener.
class HostBuilder {
  public:
    HostBuilder& registerPlugin(std::string name, ServiceFactory factory);
    HostBuilder& setNativeCommandHandler(std::unique_ptr<NativeCommandRunner> handler);
    HostBuilder& setSetupStep(SetupStep step);
    HostBuilder& addWindowEventListener(WindowEventListener listener);
    HostBuilder& setRestartHandler(RestartHandler handler);

    struct Parts {
        std::vector<std::pair<std::string, ServiceFactory>> plugins;
        std::unique_ptr<NativeCommandRunner> native;
        SetupStep setup;
        std::vector<WindowEventListener> listeners;
        RestartHandler restart;
    };
    // What the host is built from; the builder is left empty.
    Parts take() { return std::move(parts_); }

  private:
    Parts parts_;
};

// A host with its defaults: no services, a native handler that knows no command, no setup
// step and no window-event listener.
HostBuilder createHost();

// The running host, as the setup step, the tray and the services see it.
class HostApp {
  public:
    virtual ~HostApp() = default;

    virtual QWidget* window(std::string_view label) = 0;
    virtual QIcon defaultWindowIcon() const = 0;
    virtual HostService* service(std::string_view name) = 0;
    // Keeps an object the setup step made (tray icon, menu) until the program ends.
    virtual void keep(std::unique_ptr<QObject> object) = 0;
    // Ends the event loop; the process ends with `code`.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the program again.
    virtual void restart() = 0;
    // The lock that makes this process the program's one instance for its user and data
    // folder (see instance_lock.h): the updater releases it for the new version it starts and
    // takes it back. Null when the program runs without one (a data folder that cannot hold
    // it).
    virtual InstanceLock* instanceLock() { return nullptr; }
};

// Exit code of every start-up failure.
inline constexpr int kStartupFailureCode = 101;

// Builds the host and runs its event loop until the program is asked to exit; returns the
// exit code, or 101 (with a message on standard error) when the host cannot be built, a
// window cannot be created or the setup step fails (also when it fails later, having waited).
// A start while another instance runs for the same user and data folder hands over to it
// (its window is shown) and returns 0 with a line on standard output, building nothing.
int runHost(HostBuilder builder, AppContext context, int argc, char** argv);

}  // namespace hw
