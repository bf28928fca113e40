// The TervaneUpdate program as started from a command line: which window it opens and its exit
// status. Each window closes itself through the program's screenshot mode.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

const QString kProgram = QStringLiteral(TERVANE_BINARY_DIR "/frontends/qt/TervaneUpdate");

TEST(TervaneUpdateProgramTest, OpensTheRightWindowAndEndsWithItsStatus) {
  if (!QFileInfo::exists(kProgram)) GTEST_SKIP() << "TervaneUpdate is not built";
  test::EnsureQtApplication();

  struct Case {
    const char* name;
    QStringList arguments;
    int status;
    std::vector<QString> windows;
  };
  const std::vector<Case> cases = {
      {"usage request", {"?"}, 0, {"message_box.png"}},
      {"file name too long", {QString(300, u'x')}, 1, {"message_box.png"}},
      {"no arguments", {}, 0, {"update_window.png"}},
      // Starts by itself, fails to open the image, and waits for the operator.
      {"missing image", {"missing.eec"}, 0, {"update_window.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const QString shots = QString::fromStdString(folder.Path("shots"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TERVANE_SCREENSHOT_DIR", shots);
    environment.insert("TERVANE_COM_DIR", QString::fromStdString(folder.Path("no-ports")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QString::fromStdString(folder.Path("")));
    program.start(kProgram, c.arguments);
    ASSERT_TRUE(program.waitForFinished(60000)) << "TervaneUpdate did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status);
    std::vector<QString> windows;
    for (const QString& file : QDir(shots).entryList({"*.png"}, QDir::Files, QDir::Name)) {
      windows.push_back(file);
    }
    EXPECT_EQ(windows, c.windows);
  }
}

}  // namespace
}  // namespace tervane
