#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>

#include "qt_test_support.h"
#include "services/dialog_service.h"

namespace hw {
namespace {

QFileDialog* openDialog() {
    QFileDialog* found = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                found = dialog;
            }
        }
        return found != nullptr;
    });
    return found;
}

TEST(FolderPicker, AnswersTheChosenFolderOrNull) {
    QTemporaryDir folder;
    DialogService dialogs([] { return nullptr; });
    const nlohmann::json args = {
        {"options", {{"directory", true}, {"multiple", false}, {"title", "Machine folder"}}}};

    test::Answer chosen;
    ASSERT_TRUE(dialogs.call("open", args, {"plugin:dialog|open", nullptr}, chosen.settle()));
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Machine folder");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(chosen.settled());  // the event loop runs on while the picker is open
    dialog->setDirectory(folder.path());
    dialog->selectFile(folder.path());
    static_cast<QDialog*>(dialog)->accept();  // the picker's own accept, as its button
    EXPECT_EQ(chosen.wait().value, folder.path().toStdString());

    test::Answer cancelled;
    ASSERT_TRUE(dialogs.call("open", args, {"plugin:dialog|open", nullptr}, cancelled.settle()));
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->reject();
    EXPECT_EQ(cancelled.wait().json(), "null");
}

}  // namespace
}  // namespace hw
