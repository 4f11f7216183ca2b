#include <gtest/gtest.h>

#include <QApplication>

// Widgets need an application object; the tests run on the offscreen platform.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork: "threadsafe" re-runs the binary so the child starts without Qt state.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
