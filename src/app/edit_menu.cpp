/*
 * Swaps the web view's context menu for an editing-only one: editMenuActions picks the actions
 * from whether the clicked spot is editable or has selected text, and useEditMenu answers each
 * right-click with a popup built from the view's own page actions.
 */
#include "app/edit_menu.h"

#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineView>

namespace hw {

std::vector<QWebEnginePage::WebAction> editMenuActions(bool editable, bool hasSelection) {
    // A text field gets all three even with nothing selected; the engine then shows Cut and Copy
    // disabled.
    if (editable) return {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste};
    if (hasSelection) return {QWebEnginePage::Copy};
    return {};
}

void useEditMenu(QWebEngineView& view) {
    // Stops the engine's default menu; the view emits customContextMenuRequested instead.
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&view, &QWidget::customContextMenuRequested, &view,
                     [&view](const QPoint& at) {
                         const QWebEngineContextMenuRequest* request = view.lastContextMenuRequest();
                         if (!request) return;
                         const auto actions = editMenuActions(request->isContentEditable(),
                                                              !request->selectedText().isEmpty());
                         if (actions.empty()) return;
                         // A new menu per click, deleted when it closes, so repeated clicks leave
                         // none behind.
                         auto* menu = new QMenu(&view);
                         menu->setAttribute(Qt::WA_DeleteOnClose);
                         // The page's own actions: the engine enables each as the field allows.
                         for (const auto action : actions) menu->addAction(view.pageAction(action));
                         menu->popup(view.mapToGlobal(at));
                     });
}

}  // namespace hw
