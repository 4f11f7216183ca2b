// The reference for the program's memory figures: the least a Qt WebEngine window can be. One
// view the size of the program's window showing a few words, in the default profile, with no
// channel, scheme, tray or services. Like the program, it turns Chromium's sandbox off only
// as root (which the sandbox refuses) and otherwise takes QTWEBENGINE_CHROMIUM_FLAGS as the
// environment gives them. Prints "loaded" once the page has loaded.
#include <QApplication>
#include <QByteArray>
#include <QWebEngineView>
#include <cstdio>

#include "app/platform.h"

int main(int argc, char** argv) {
    if (hw::runningAsRoot()) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
        if (!flags.isEmpty()) flags += ' ';
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--no-sandbox");
    }
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("Minimal WebEngine window"));
    view.setFixedSize(420, 680);
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
        std::printf("%s\n", ok ? "loaded" : "load failed");
        std::fflush(stdout);
    });
    view.setHtml(
        QStringLiteral("<!doctype html><title>Minimal</title><p>Hello from a window.</p>"));
    view.show();
    return QApplication::exec();
}
