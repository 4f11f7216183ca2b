#include "app/host.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>

#include "app/chromium_flags.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "app/page_scheme.h"
#include "app/tray.h"
#include "channel/command_dispatcher.h"
#include "channel/host_bridge.h"
#include "channel/own_page.h"
#include "channel/runtime_script.h"
#include "services/data_folder.h"
#include "services/system_services.h"

namespace hw {
namespace {

// The default native handler knows no command.
class NoNativeCommands : public NativeCommandRunner {
  public:
    void run(std::string command, std::string, std::optional<native::AttachedBytes>,
             Settle done) override {
        done(CallResult::failure(commandNotFoundText(command)));
    }
};

// While the host is being built and set up, a fatal error inside Qt or the web engine (no
// display, no platform plugin, …) ends start-up with its code instead of an abort.
const char* startupStage = nullptr;
QtMessageHandler previousHandler = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (type == QtFatalMsg && startupStage) {
        std::fprintf(stderr, "%s%s\n", startupStage, qPrintable(text));
        std::fflush(stderr);
        std::_Exit(kStartupFailureCode);
    }
    if (previousHandler) previousHandler(type, where, text);
}

class StartupStage {
  public:
    explicit StartupStage(const char* stage) {
        startupStage = stage;
        previousHandler = qInstallMessageHandler(startupMessageHandler);
    }
    ~StartupStage() { end(); }
    void set(const char* stage) { startupStage = stage; }
    void end() {
        if (!startupStage) return;
        startupStage = nullptr;
        qInstallMessageHandler(previousHandler);
    }
};

constexpr char kRunFailed[] = "error while running the application: ";
constexpr char kSetupFailed[] = "error while setting up the application: ";

void reportFailure(const char* prefix, const std::string& error) {
    std::fprintf(stderr, "%s%s\n", prefix, error.c_str());
    std::fflush(stderr);
}

// Hands every close request of a window to the window-event listeners.
class WindowEvents : public QObject {
  public:
    WindowEvents(QWidget& window, const std::vector<WindowEventListener>& listeners)
        : QObject(&window), window_(window), listeners_(listeners) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->type() != QEvent::Close) return false;
        WindowEvent windowEvent(WindowEvent::Kind::CloseRequested);
        for (const auto& listener : listeners_) listener(window_, windowEvent);
        if (!windowEvent.closePrevented()) return false;
        event->ignore();
        return true;
    }

  private:
    QWidget& window_;
    const std::vector<WindowEventListener>& listeners_;
};

class RunningHost : public HostApp {
  public:
    RunningHost(const AppContext& context, HostBuilder::Parts& parts, QString folder,
                InstanceLock* lock)
        : context_(context),
          lock_(lock),
          native_(std::move(parts.native)),
          dispatcher_(*context.authority, *native_),
          bridge_(dispatcher_, answerBytes_, "main", [this] { return currentPageUrl(); }),
          listeners_(std::move(parts.listeners)) {
        channel_.registerObject(QStringLiteral("host"), &bridge_);
        appInfo_ = std::make_unique<AppInfoService>(context.identity.version);
        dispatcher_.addService(*appInfo_);
        ServiceEnvironment environment{context, std::move(folder), *this};
        for (auto& [name, factory] : parts.plugins) {
            auto service = factory(environment);
            if (!service) throw std::runtime_error("service " + name + " failed to initialise");
            dispatcher_.addService(*service);
            services_.push_back(std::move(service));
        }
        profile_ = std::make_unique<QWebEngineProfile>();  // off the record: nothing on disk
        schemeHandler_ = std::make_unique<PageSchemeHandler>(context.assets, answerBytes_);
        profile_->installUrlSchemeHandler(kOwnScheme, schemeHandler_.get());
        sealPageProfile(*profile_, requestGuard_);
        runtimeScript_ = runtimeScriptSource(currentOsInfo());
        // A later start of the program shows this one's window, as the tray's "Open" does.
        if (lock_) lock_->onHandOver([this] { on_tray_menu(*this, "show"); });
    }

    ~RunningHost() override {
        if (lock_) lock_->onHandOver({});
        // The tray and the windows go first; the native worker finishes the command under
        // way while the channel can still carry its answer nowhere harmful.
        kept_.clear();
        windows_.clear();
        native_.reset();
    }

    // Creates every window of the configuration, in order, each loading its page.
    void createWindows() {
        for (const auto& definition : context_.windows) {
            auto window = std::make_unique<MainWindow>(definition, *profile_, channel_,
                                                       runtimeScript_, [this] { pageLost(); });
            window->installEventFilter(new WindowEvents(*window, listeners_));
            window->show();
            window->activateWindow();
            window->load();
            windows_.push_back(std::move(window));
        }
    }

    QWidget* window(std::string_view label) override {
        for (auto& window : windows_) {
            if (window->label() == label) return window.get();
        }
        return nullptr;
    }

    QIcon defaultWindowIcon() const override { return QApplication::windowIcon(); }

    HostService* service(std::string_view name) override {
        for (auto& service : services_) {
            if (service->name() == name) return service.get();
        }
        return nullptr;
    }

    void keep(std::unique_ptr<QObject> object) override {
        if (pageLost_) showPageLost(*object);  // a tray that came up after the page was lost
        kept_.push_back(std::move(object));
    }

    void exit(int code) override { QCoreApplication::exit(code); }

    void restart() override {
        restartRequested_ = true;
        QCoreApplication::exit(0);
    }

    bool restartRequested() const { return restartRequested_; }

    InstanceLock* instanceLock() override { return lock_; }

  private:
    // The window gave up loading its page again: the tray icon says so too.
    void pageLost() {
        pageLost_ = true;
        for (auto& object : kept_) showPageLost(*object);
    }

    static void showPageLost(QObject& object) {
        if (auto* tray = qobject_cast<QSystemTrayIcon*>(&object)) {
            tray->setToolTip(QString::fromUtf8(kPageLostToolTip));
        }
    }

    QUrl currentPageUrl() {
        auto* main = static_cast<MainWindow*>(window("main"));
        return main ? main->page().url() : QUrl();
    }

    // Declared in the order of construction; destroyed the other way round: the tray and
    // the windows first, the services (with the last save of the store) last.
    const AppContext& context_;
    InstanceLock* lock_;
    AnswerBytes answerBytes_;  // outlives every answer, the native worker's last ones too
    std::vector<std::unique_ptr<HostService>> services_;
    std::unique_ptr<HostService> appInfo_;
    std::unique_ptr<NativeCommandRunner> native_;
    CommandDispatcher dispatcher_;
    HostBridge bridge_;
    QWebChannel channel_;
    std::vector<WindowEventListener> listeners_;
    OwnPageRequestsOnly requestGuard_;  // outlives the profile that uses it
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<PageSchemeHandler> schemeHandler_;
    QString runtimeScript_;
    std::vector<std::unique_ptr<MainWindow>> windows_;
    std::vector<std::unique_ptr<QObject>> kept_;
    bool restartRequested_ = false;
    bool pageLost_ = false;
};

QIcon iconOf(const IconPixels& pixels) {
    const QImage image(pixels.rgba.data(), static_cast<int>(pixels.width),
                       static_cast<int>(pixels.height), static_cast<qsizetype>(pixels.width) * 4,
                       QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

HostBuilder& HostBuilder::registerPlugin(std::string name, ServiceFactory factory) {
    parts_.plugins.emplace_back(std::move(name), std::move(factory));
    return *this;
}

HostBuilder& HostBuilder::setNativeCommandHandler(std::unique_ptr<NativeCommandRunner> handler) {
    parts_.native = std::move(handler);
    return *this;
}

HostBuilder& HostBuilder::setSetupStep(SetupStep step) {
    parts_.setup = std::move(step);
    return *this;
}

HostBuilder& HostBuilder::addWindowEventListener(WindowEventListener listener) {
    parts_.listeners.push_back(std::move(listener));
    return *this;
}

HostBuilder& HostBuilder::setRestartHandler(RestartHandler handler) {
    parts_.restart = std::move(handler);
    return *this;
}

HostBuilder createHost() {
    HostBuilder builder;
    builder.setNativeCommandHandler(std::make_unique<NoNativeCommands>());
    return builder;
}

int runHost(HostBuilder builder, AppContext context, int argc, char** argv) {
    HostBuilder::Parts parts = builder.take();
    StartupStage stage(kRunFailed);
    applyChromiumFlags(context.windows);
    registerPageScheme();

    int code = 0;
    QStringList restartCommand;
    {
        QApplication app(argc, argv);

        // Before anything is built: a second start builds nothing and writes nothing.
        const QString folder = dataFolder(QString::fromStdString(context.identity.identifier));
        std::unique_ptr<InstanceLock> lock;  // released after the host's last save
        auto claim = claimInstance(folder);
        if (std::holds_alternative<HandedOver>(claim)) {
            std::printf("%s is already running for this user and data folder; its window is "
                        "shown.\n",
                        context.identity.productName.c_str());
            std::fflush(stdout);
            return 0;
        }
        if (auto* silent = std::get_if<HolderSilent>(&claim)) {
            reportFailure(kRunFailed, silent->text);
            return kStartupFailureCode;
        }
        if (auto* unavailable = std::get_if<LockUnavailable>(&claim)) {
            std::fprintf(stderr, "warning: running without the instance lock: %s\n",
                         unavailable->reason.c_str());
            std::fflush(stderr);
        } else {
            lock = std::move(std::get<std::unique_ptr<InstanceLock>>(claim));
        }

        QApplication::setApplicationName(QString::fromStdString(context.identity.productName));
        QApplication::setApplicationVersion(QString::fromStdString(context.identity.version));
        QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
        QApplication::setWindowIcon(iconOf(context.icon));

        std::unique_ptr<RunningHost> host;
        try {
            host = std::make_unique<RunningHost>(context, parts, folder, lock.get());
        } catch (const std::exception& e) {
            reportFailure(kRunFailed, e.what());
            return kStartupFailureCode;
        }

        // The event loop's first turn: the window (its page starts loading), then the tray.
        QTimer::singleShot(0, &app, [&] {
            stage.set(kSetupFailed);
            try {
                host->createWindows();
            } catch (const std::exception& e) {
                reportFailure(kSetupFailed, e.what());
                QCoreApplication::exit(kStartupFailureCode);
                return;
            }
            if (!parts.setup) {
                stage.end();
                return;
            }
            parts.setup(*host, [&stage](std::optional<std::string> error) {
                if (error) {
                    reportFailure(kSetupFailed, *error);
                    QCoreApplication::exit(kStartupFailureCode);
                    return;
                }
                stage.end();
            });
        });
        // Taken before the event loop runs: once an update has swapped the installed folder,
        // the running executable's own path names the folder it replaced.
        const QString startedFrom = QCoreApplication::applicationFilePath();
        code = QApplication::exec();
        if (host->restartRequested()) {
            restartCommand = QStringList{startedFrom} + QCoreApplication::arguments().mid(1);
        }
        host.reset();  // the services' last work, the store's last save among it
        lock.reset();  // before a restarted program looks for it
    }
    // Started only once this program's windows, tray icon and web engine are gone.
    if (!restartCommand.isEmpty()) {
        if (parts.restart) {
            parts.restart(restartCommand);
        } else {
            QProcess::startDetached(restartCommand.front(), restartCommand.mid(1));
        }
    }
    return code;
}

}  // namespace hw
