/*
 * An event filter owned by the view that drops Ctrl-wheel and pinch-zoom events on the view and
 * its children, including children added later.
 */
#include "app/no_zoom.h"

#include <QChildEvent>
#include <QNativeGestureEvent>
#include <QWebEngineView>
#include <QWheelEvent>

namespace hw {

NoZoom::NoZoom(QWebEngineView& view) : QObject(&view) {
    view.installEventFilter(this);
    for (QObject* child : view.children()) child->installEventFilter(this);
}

bool NoZoom::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded:
            // The widget that shows the page's content comes when the page is first loaded.
            if (watched == parent())
                static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
            return false;
        case QEvent::Wheel:
            // True drops the event; a wheel without Ctrl still scrolls.
            return static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
        case QEvent::NativeGesture:
            return static_cast<QNativeGestureEvent*>(event)->gestureType() == Qt::ZoomNativeGesture;
        default:
            return false;
    }
}

}  // namespace hw
