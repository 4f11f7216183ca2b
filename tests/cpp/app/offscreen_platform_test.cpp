#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <fstream>
#include <string>

namespace hw {
namespace {

// The machine's OpenGL driver must stay out of these tests, whatever display the shell that
// runs them names: it keeps allocations to the end of the process that the leak checker
// reports and cannot attribute, so a driver of another machine fails suites that pass here.
TEST(OffscreenPlatform, LoadsNoOpenGlDriver) {
    QWidget window;
    window.show();
    QMenu menu;
    menu.addAction("Quit");
    QSystemTrayIcon::isSystemTrayAvailable();
    QApplication::processEvents();

    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        EXPECT_EQ(line.find("libGLX_mesa"), std::string::npos) << line;
        EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
        EXPECT_EQ(line.find("libEGL_mesa"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace hw
