#include "app/main_window.h"

#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "app/no_zoom.h"
#include "channel/own_page.h"

namespace hw {

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    return isNavigationAllowed(isMainFrame ? this->url() : QUrl(), url);
}

MainWindow::MainWindow(const WindowDefinition& definition, QWebEngineProfile& profile,
                       QWebChannel& channel, const QString& runtimeScript)
    : label_(definition.label),
      url_(QString::fromStdString(definition.url)),
      view_(new QWebEngineView(this)),
      page_(new HostPage(&profile, view_)) {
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
    runtime.setInjectionPoint(QWebEngineScript::DocumentCreation);
    runtime.setWorldId(QWebEngineScript::MainWorld);
    runtime.setRunsOnSubFrames(false);
    page_->scripts().insert(runtime);
    page_->setWebChannel(&channel, QWebEngineScript::MainWorld);

    view_->setPage(page_);
    new NoZoom(*view_);  // owned by the view
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void MainWindow::load() { page_->load(ownPageUrl(url_)); }

}  // namespace hw
