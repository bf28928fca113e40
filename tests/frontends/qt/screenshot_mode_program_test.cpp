// TervaneUpdate's screenshot mode in the middle of an update (TERVANE_SCREENSHOT_WHEN), as
// scripts/screenshots/linux.sh takes the window against a simulated unit: the window is taken once
// the update has got there and not before, and the run then stops and ends by itself.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

const QString kUpdater = QStringLiteral(TERVANE_BINARY_DIR "/frontends/qt/TervaneUpdate");
const std::string kPacker = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";

// A 4 KiB image for the framed bootloader 1310 at 0x0800, in the folder as sample.eec: long
// enough at the pty's 19,200 baud for the bar to be seen part way.
void WriteSampleImage(const test::TempFolder& folder) {
  std::ofstream hex(folder.Path("sample.hex"));
  for (unsigned offset = 0; offset < 4096; offset += 16) {
    std::vector<std::uint8_t> data;
    for (unsigned i = offset; i < offset + 16; ++i) data.push_back((i * 7 + 3) & 0xFF);
    hex << test::Record(0, 0x0800 + offset, data) << "\n";
  }
  hex << test::Record(1, 0, {}) << "\n";
  hex.close();
  const test::ProgramResult packed = test::RunProgram({kPacker,
                                                       "pack",
                                                       "-o",
                                                       folder.Path("sample.eec"),
                                                       "--protocol",
                                                       "1310",
                                                       "--device-id",
                                                       "674",
                                                       "--start",
                                                       "0800",
                                                       "--end",
                                                       "27FF",
                                                       "--name",
                                                       "PIC24FJ-SAMPLE",
                                                       "--probe",
                                                       ":00GARB6",
                                                       "--enable",
                                                       ":00ENADC",
                                                       "--reboot",
                                                       ":00RSTA7",
                                                       "--error-reply",
                                                       "?",
                                                       "--end-code",
                                                       "D",
                                                       folder.Path("sample.hex")});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;
}

TEST(ScreenshotModeProgramTest, TakesTheUpdateWindowOnceTheUpdateHasGotThere) {
  if (!QFileInfo::exists(kUpdater) || !QFileInfo::exists(QString::fromStdString(kSim))) {
    GTEST_SKIP() << "TervaneUpdate or tervane-sim is not built";
  }
  test::TempFolder folder;
  WriteSampleImage(folder);

  struct Case {
    const char* when;
    const char* reached;  // in the log when the window was taken
    const char* notYet;   // not yet in it
  };
  const Case cases[] = {
      // Erasing takes the bar to a quarter, programming on to three quarters.
      {"progress:40", "Programming, Please Wait...", "Programming Complete!"},
      {"log:Rebooting System!", "Rebooting System!", "Erasing, Please Wait..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    // A fresh unit in a folder of its own, in its application.
    const std::string com = folder.Path(std::string("com-") + c.when);
    ASSERT_EQ(mkdir(com.c_str(), 0755), 0);
    test::BackgroundProcess unit(
        {kSim, "--image", folder.Path("sample.eec"), "--com", "1", "--com-dir", com});
    ASSERT_FALSE(unit.FirstLine(10000).empty()) << "tervane-sim did not start";
    const QString shots = QString::fromStdString(folder.Path(std::string("shots-") + c.when));
    const std::string log = folder.Path(std::string("service-") + c.when + ".log");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TERVANE_SCREENSHOT_DIR", shots);
    environment.insert("TERVANE_SCREENSHOT_WHEN", c.when);
    environment.insert("TERVANE_COM_DIR", QString::fromStdString(com));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(QString::fromStdString(folder.path()));
    run.start(kUpdater, {"--log", QString::fromStdString(log), "COM1", "sample.eec"});
    ASSERT_TRUE(run.waitForFinished(60000)) << "TervaneUpdate did not end";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(QDir(shots).entryList({"*.png"}, QDir::Files, QDir::Name),
              QStringList{"update_window.png"});
    const std::string lines = test::ReadFile(log);
    EXPECT_NE(lines.find(c.reached), std::string::npos) << lines;
    EXPECT_EQ(lines.find(c.notYet), std::string::npos) << lines;
  }
}

}  // namespace
}  // namespace tervane
