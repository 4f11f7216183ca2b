#include "channel/runtime_script.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace hw {
namespace {

TEST(RuntimeScript, IsOneValidScriptLimitedToTheOwnPage) {
    const QString source = runtimeScriptSource({"linux", "12 \"bookworm\""});
    EXPECT_TRUE(source.startsWith("// ==UserScript==\n// @include hwhost://app/*\n"));
    // The quotes inside the version must come out JSON-escaped, so a quote in the input cannot end
    // the string early.
    EXPECT_TRUE(source.contains(R"({"platform":"linux","version":"12 \"bookworm\""})"));
    EXPECT_TRUE(source.contains("QWebChannel"));
    EXPECT_FALSE(source.contains("__HW_"));

    QTemporaryDir dir;
    const QString path = dir.filePath("runtime.js");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(source.toUtf8());
    file.close();
    // The --check flag makes Node parse the file without running it. The single quotes keep a
    // temporary path with spaces as one shell argument.
    const std::string check =
        std::string(HW_NODE_EXECUTABLE) + " --check '" + path.toStdString() + "'";
    // std::system returns 0 only when Node exits cleanly, which means the script parsed.
    EXPECT_EQ(std::system(check.c_str()), 0) << "the injected script does not parse";
}

}  // namespace
}  // namespace hw
