#include <gtest/gtest.h>

#include <QApplication>

// Widgets need an application object; the tests run on the offscreen platform. That platform
// opens the X display named by DISPLAY for OpenGL when one is set, and loading the machine's
// GLX driver leaves allocations behind that the leak checker cannot attribute. These tests
// draw nothing, so they never see a display, whatever the shell running them has.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork: "threadsafe" re-runs the binary so the child starts without Qt state.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
