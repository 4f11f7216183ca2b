#pragma once

#include <QWebEnginePage>
#include <QWidget>
#include <functional>

#include "app/app_context.h"
#include "app/renderer_recovery.h"

class QLabel;
class QStackedLayout;
class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace hw {

// The page of the program's window: it only ever shows the program's own page, and only as
// the host loads it.
class HostPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

    // Loads `url`: the one kind of main-frame navigation that goes ahead.
    void loadOwnPage(const QUrl& url);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    bool hostLoadPending_ = false;
};

// What the window shows, and the tray icon's tooltip says, once the renderer kept ending and
// the page is not loaded again.
inline constexpr char kPageLostText[] =
    "Hoopwright Voru has stopped working: its window content failed again and again and is "
    "not loaded any more, so nothing is synchronised. Quit it from the tray menu and start it "
    "again.";
inline constexpr char kPageLostToolTip[] =
    "Hoopwright Voru has stopped working. Quit it from the tray menu and start it again.";

// One window of the configuration, with its web view, its fixed size and its title. When the
// web view's renderer ends, the window loads its page again (RendererRecovery bounds how
// often); once it gives up it shows kPageLostText and tells `pageLost`.
class MainWindow : public QWidget {
  public:
    MainWindow(const WindowDefinition& definition, QWebEngineProfile& profile, QWebChannel& channel,
               const QString& runtimeScript, std::function<void()> pageLost = {});
    ~MainWindow() override;

    const std::string& label() const { return label_; }
    HostPage& page() { return *page_; }

    // Starts loading the window's document from the own page.
    void load();

  private:
    void rendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

    std::string label_;
    QString url_;
    QStackedLayout* stack_;
    QWebEngineView* view_;
    HostPage* page_;
    QLabel* pageLostNotice_;
    std::function<void()> pageLost_;
    RendererRecovery recovery_;
};

}  // namespace hw
