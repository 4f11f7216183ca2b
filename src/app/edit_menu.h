#pragma once

#include <QWebEnginePage>
#include <vector>

class QWebEngineView;

namespace hw {

// The page's context menu offers editing only: the web view's own menu would offer
// "Reload", "Back", "View page source" and the like, which the page must never get from a
// user. Cut, copy and paste in a text field; copy of a selection elsewhere; else no menu.
std::vector<QWebEnginePage::WebAction> editMenuActions(bool editable, bool hasSelection);

// Gives `view` that menu in place of its own.
void useEditMenu(QWebEngineView& view);

}  // namespace hw
