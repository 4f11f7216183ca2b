/*
 * Serves the page's "open" call with a Qt file dialog that answers later. call sets the dialog up
 * from the options, shows it and returns true at once. The dialog's finished signal then settles
 * the call with the chosen path, the paths or null.
 */
#include "services/dialog_service.h"

#include <QFileDialog>

namespace hw {

bool DialogService::call(std::string_view operation, const nlohmann::json& args, const CallContext&,
                         Settle settle) {
    // Any other operation returns false and settles nothing.
    if (operation != "open") return false;
    nlohmann::json options = args.is_object() ? args.value("options", nlohmann::json::object())
                                              : nlohmann::json::object();
    // An options value that is not an object counts as no options.
    if (!options.is_object()) options = nlohmann::json::object();
    const bool directory = options.value("directory", false) == true;
    const bool multiple = options.value("multiple", false) == true;
    const auto title = options.value("title", nlohmann::json());

    // Not modal to the event loop: the window, the tray and the page keep running meanwhile.
    auto* dialog = new QFileDialog(parentWindow_());
    // The dialog deletes itself once closed, so nothing else frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (title.is_string()) dialog->setWindowTitle(QString::fromStdString(title.get<std::string>()));
    if (directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // Using dialog as the context ends the connection with the dialog, and settle is copied into
    // the lambda, so it outlives call.
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, multiple, directory, settle](int result) {
                         const QStringList chosen =
                             result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
                         // Cancel or an empty selection gives null; a folder choice always gives
                         // one path, even when multiple is set.
                         if (chosen.isEmpty()) {
                             settle(CallResult::success(nullptr));
                         } else if (multiple && !directory) {
                             nlohmann::json paths = nlohmann::json::array();
                             for (const auto& path : chosen) paths.push_back(path.toStdString());
                             settle(CallResult::success(std::move(paths)));
                         } else {
                             settle(CallResult::success(chosen.front().toStdString()));
                         }
                     });
    dialog->open();
    return true;
}

}  // namespace hw
