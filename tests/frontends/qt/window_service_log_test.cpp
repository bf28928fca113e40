// The window programs' --log FILE, as started from a command line: a run appends its block to the
// service log (start line, log lines with their times, result line), and a log that cannot be
// written is refused in a box before the window opens. Each window closes itself through the
// programs' screenshot mode.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/support/temp_folder.h"
#include "version/version.h"

namespace tervane {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const QString kUpdater = QStringLiteral(TERVANE_BINARY_DIR "/frontends/qt/TervaneUpdate");
const QString kSetup =
    QStringLiteral(TERVANE_BINARY_DIR "/frontends/qt/Korvel-Imvera-Quelar-Update");

struct WindowRun {
  int status = -1;
  std::vector<QString> windows;  // the screenshots, one a window or box shown
};

// Runs `program` in `folder` offscreen, with no serial ports and a Wine prefix of its own.
WindowRun RunWindowProgram(const test::TempFolder& folder, const QString& program,
                           const QStringList& arguments) {
  const QString shots = QString::fromStdString(folder.Path("shots"));
  QDir(shots).removeRecursively();
  std::filesystem::create_directories(folder.Path("prefix"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TERVANE_SCREENSHOT_DIR", shots);
  environment.insert("TERVANE_COM_DIR", QString::fromStdString(folder.Path("no-ports")));
  environment.insert("WINEPREFIX", QString::fromStdString(folder.Path("prefix")));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(folder.path()));
  process.start(program, arguments);
  WindowRun run;
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << program.toStdString() << " did not end by itself";
    return run;
  }
  run.status = process.exitCode();
  for (const QString& file : QDir(shots).entryList({"*.png"}, QDir::Files, QDir::Name)) {
    run.windows.push_back(file);
  }
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WindowServiceLogTest, EachRunAppendsItsBlock) {
  if (!QFileInfo::exists(kUpdater) || !QFileInfo::exists(kSetup)) {
    GTEST_SKIP() << "the window programs are not built";
  }
  test::TempFolder folder;
  const std::string log = folder.Path("service.log");
  const QString logArgument = QString::fromStdString(log);

  // The update starts by itself and stops at the missing image; the setup assistant finds no
  // light source and says so in a box.
  const WindowRun update =
      RunWindowProgram(folder, kUpdater, {"--log", logArgument, "missing.eec"});
  EXPECT_EQ(update.status, 0);
  EXPECT_EQ(update.windows, std::vector<QString>{"update_window.png"});
  // Without arguments the window waits for Start, and is closed before anything began.
  const WindowRun idle = RunWindowProgram(folder, kUpdater, {"--log", logArgument});
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(idle.windows, std::vector<QString>{"update_window.png"});
  const WindowRun setup = RunWindowProgram(folder, kSetup, {"--log=" + logArgument});
  EXPECT_EQ(setup.status, 0);
  EXPECT_EQ(setup.windows, std::vector<QString>{"message_box.png"});

  const std::string head = " " + std::string(Version()) + " on " + platform::HostName();
  const std::string time = R"(^\[ *[0-9]+\.[0-9]{3}\] )";
  const std::vector<std::string> lines = Lines(test::ReadFile(log));
  EXPECT_THAT(lines,
              ElementsAre(AllOf(ContainsRegex(R"(^=== [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-])"),
                                ContainsRegex(" TervaneUpdate" + head + "$")),
                          "image: missing.eec (no header read)",
                          ContainsRegex(time + "Cannot open the data file!"),
                          StartsWith("result: refused, exit status 0, "),
                          ContainsRegex("^=== .* TervaneUpdate" + head + "$"),
                          "image: kvra.eec (no header read)",
                          StartsWith("result: cancelled, exit status 0, "),
                          ContainsRegex("^=== .* Korvel-Imvera-Quelar-Update" + head + "$"),
                          ContainsRegex(time + "box \\[Error\\] .* must be connected"),
                          "version: not read", StartsWith("result: refused, exit status 0, ")))
      << test::ReadFile(log);
}

TEST(WindowServiceLogTest, AnUnwritableLogIsRefusedBeforeTheWindowOpens) {
  if (!QFileInfo::exists(kUpdater) || !QFileInfo::exists(kSetup)) {
    GTEST_SKIP() << "the window programs are not built";
  }
  test::TempFolder folder;
  const QString unwritable = QString::fromStdString(folder.Path("no-folder/service.log"));
  struct Case {
    const char* name;
    QString program;
    QStringList arguments;
  };
  const std::vector<Case> cases = {
      {"updater with a port and an image", kUpdater, {"--log", unwritable, "COM3", "fw"}},
      {"updater, --log=FILE", kUpdater, {"--log=" + unwritable}},
      {"setup assistant", kSetup, {"--log", unwritable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowRun run = RunWindowProgram(folder, c.program, c.arguments);
    // The error box alone: the update window, which is what reaches a unit, never opened.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.windows, std::vector<QString>{"message_box.png"});
    EXPECT_FALSE(std::filesystem::exists(folder.Path("no-folder")));
  }
}

}  // namespace
}  // namespace tervane
