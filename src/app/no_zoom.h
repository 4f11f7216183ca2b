#pragma once

#include <QObject>

class QWebEngineView;

namespace hw {

// Keeps the page at its own size: the web engine zooms on Ctrl + mouse wheel (and on a
// touchpad's pinch, which arrives the same way), and the 420-pixel layout would reflow.
// Watches the view and each widget the view adds for its content, and drops those events.
class NoZoom : public QObject {
  public:
    explicit NoZoom(QWebEngineView& view);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace hw
