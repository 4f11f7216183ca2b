#pragma once

#include <QWebEnginePage>
#include <QWidget>

#include "app/app_context.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace hw {

// The page of the program's window: it only ever shows the program's own page.
class HostPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// One window of the configuration, with its web view, its fixed size and its title.
class MainWindow : public QWidget {
  public:
    MainWindow(const WindowDefinition& definition, QWebEngineProfile& profile, QWebChannel& channel,
               const QString& runtimeScript);

    const std::string& label() const { return label_; }
    HostPage& page() { return *page_; }

    // Starts loading the window's document from the own page.
    void load();

  private:
    std::string label_;
    QString url_;
    QWebEngineView* view_;
    HostPage* page_;
};

}  // namespace hw
