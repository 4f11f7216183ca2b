/*
 * Builds one window around a web view whose HostPage refuses main-frame navigation except the
 * host's own typed load. The constructor injects the runtime script and sets the channel before
 * the page goes on the view. A renderer end reaches rendererEnded, which asks RendererRecovery
 * whether to load again (posted to the event loop) or to show the notice and call pageLost.
 */
#include "app/main_window.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstdio>

#include "app/edit_menu.h"
#include "app/no_zoom.h"
#include "channel/own_page.h"

namespace hw {

void HostPage::loadOwnPage(const QUrl& url) {
    // Marks the next typed main-frame request as the host's own.
    hostLoadPending_ = true;
    load(url);
}

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The host's own load is the typed one it asked for; a user's reload or a page's link that
    // comes in meanwhile is of another type and stays refused.
    const Navigation kind = !isMainFrame                                   ? Navigation::SubFrame
                            : hostLoadPending_ && type == NavigationTypeTyped ? Navigation::HostLoad
                                                                           : Navigation::MainFrame;
    const bool allowed = isNavigationAllowed(this->url(), url, kind);
    // Cleared only when allowed, so a refused host load keeps the flag for the next typed request.
    if (allowed && kind == Navigation::HostLoad) hostLoadPending_ = false;
    return allowed;
}

MainWindow::MainWindow(const WindowDefinition& definition, QWebEngineProfile& profile,
                       QWebChannel& channel, const QString& runtimeScript,
                       std::function<void()> pageLost)
    : label_(definition.label),
      url_(QString::fromStdString(definition.url)),
      stack_(new QStackedLayout(this)),
      view_(new QWebEngineView(this)),
      page_(new HostPage(&profile, view_)),
      pageLostNotice_(new QLabel(QString::fromUtf8(kPageLostText), this)),
      pageLost_(std::move(pageLost)) {
    setWindowTitle(QString::fromStdString(definition.title));
    const QSize size(static_cast<int>(definition.width), static_cast<int>(definition.height));
    if (definition.resizable) {
        resize(size);
    } else {
        setFixedSize(size);
    }

    QWebEngineScript runtime;
    runtime.setName(QStringLiteral("hw-host-runtime"));
    runtime.setSourceCode(runtimeScript);
    // At document creation in the main world, the channel's world, the runtime exists before the
    // page's scripts; subframes do not get it.
    runtime.setInjectionPoint(QWebEngineScript::DocumentCreation);
    runtime.setWorldId(QWebEngineScript::MainWorld);
    runtime.setRunsOnSubFrames(false);
    page_->scripts().insert(runtime);
    page_->setWebChannel(&channel, QWebEngineScript::MainWorld);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, &MainWindow::rendererEnded);

    view_->setPage(page_);
    new NoZoom(*view_);  // owned by the view
    useEditMenu(*view_);

    pageLostNotice_->setWordWrap(true);
    pageLostNotice_->setAlignment(Qt::AlignCenter);
    pageLostNotice_->setMargin(24);
    stack_->setContentsMargins(0, 0, 0, 0);
    // Added first, the view is the current widget until the notice replaces it.
    stack_->addWidget(view_);
    stack_->addWidget(pageLostNotice_);
}

MainWindow::~MainWindow() {
    // The page goes with the widgets below, after this object is no MainWindow any more.
    page_->disconnect(this);
}

// Every load, first or after a renderer end, goes through loadOwnPage, so the navigation filter
// lets it pass.
void MainWindow::load() { page_->loadOwnPage(ownPageUrl(url_)); }

void MainWindow::rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status,
                               int exitCode) {
    // Once given up, later ends change nothing: the notice stays and pageLost is not called again.
    if (recovery_.gaveUp()) return;
    if (recovery_.rendererEnded(std::chrono::steady_clock::now()) ==
        RendererRecovery::Step::LoadAgain) {
        // Not from inside the engine's own notification.
        QTimer::singleShot(0, this, &MainWindow::load);
        return;
    }
    // Reached once, on giving up; kLimit + 1 is the number of ends within kWindow that tripped it
    // (4 within 5 minutes).
    std::fprintf(stderr,
                 "error: the window's renderer ended %d times within %d minutes (last: status %d, "
                 "code %d); the page is not loaded again\n",
                 RendererRecovery::kLimit + 1,
                 static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(
                                      RendererRecovery::kWindow)
                                      .count()),
                 static_cast<int>(status), exitCode);
    std::fflush(stderr);
    stack_->setCurrentWidget(pageLostNotice_);
    if (pageLost_) pageLost_();
}

}  // namespace hw
