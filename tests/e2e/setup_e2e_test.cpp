// The setup assistant's terminal program end to end: our libQvLEDUtil.so finds tervane-sim's
// light source on a pty, the keys go into a temporary Wine prefix's hive, the toolbox
// configuration on its C: drive is merged, the updater updates the unit on the same port, and
// the driver script runs through the prefix's command interpreter from the driver folder.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/support/simulated_update.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

using ::testing::HasSubstr;

const std::string kSetup = TERVANE_BINARY_DIR "/frontends/terminal/korvel-imvera-quelar-update";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";

constexpr const char* kConfiguration =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Components>\n"
    "  <Node>\n"
    "    <Name>ReportQuelarVantor</Name>\n"
    "  </Node>\n"
    "</Components>\n";

// Parent folders are made first, since an output stream does not create them. Binary mode keeps
// the newlines as given, and the temporary stream is closed before the function returns, so a
// program started next can read the content.
void Write(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TEST(SetupEndToEnd, PreparesThePrefixAndUpdatesTheOldLightSource) {
  test::TempFolder folder;
  const std::string prefix = folder.Path("prefix");
  const std::string drive = folder.Path("drive_c");
  const std::string start = folder.Path("start");
  const std::string bin = folder.Path("bin");
  const std::string comDir = folder.Path("com");
  for (const std::string& dir : {prefix + "/dosdevices", drive, start, bin, comDir}) {
    std::filesystem::create_directories(dir);
  }
  // C: is a link from the prefix to a folder beside it, so Windows paths on that drive lead to
  // `drive`.
  ASSERT_EQ(symlink(drive.c_str(), (prefix + "/dosdevices/c:").c_str()), 0);
  const std::string config = drive + "/Program Files/Qrk2011/QrkComponents_FluoLamp.xml";
  Write(config, kConfiguration);
  Write(drive + "/Drivers/Imvera Quelar/cdcQ7B_x64.inf", "");
  Write(drive + "/Drivers/Imvera Quelar/install.cmd", "");
  // The prefix's command interpreter: a stand-in "wine" that notes where and how it ran.
  Write(bin + "/wine", "#!/bin/sh\necho \"$PWD|$*\" >> " + folder.Path("wine.log") + "\n");
  ASSERT_EQ(chmod((bin + "/wine").c_str(), 0755), 0);
  for (const char* name : {"QrkComponents_Q7AInsert.xml", "QrkComponents_Q7BInsert.xml"}) {
    Write(start + "/" + name, test::ReadFile(std::string(TERVANE_SOURCE_DIR) + "/setup/data/" + name));
  }

  // The Q7B image: 256 bytes at 0x0800.
  std::map<std::uint32_t, std::uint8_t> firmware;
  std::string hex;
  for (std::uint32_t at = 0x0800; at < 0x0900; at += 16) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The multiplier 7 is odd, so the 256 bytes all differ: 0x0800 holds 3, 0x0801 holds 10, and
      // a byte at the wrong address cannot pass the comparison.
      data.push_back(static_cast<std::uint8_t>((at + i) * 7 + 3));
      firmware[at + i] = data.back();
    }
    hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
  }
  hex += ":00000001FF\r\n";
  const std::string packed =
      test::PackImage(folder, hex,
                      {"--protocol", "1310", "--device-id", "674", "--start", "0800", "--end",
                       "0BFF", "--name", "Q7B"});
  ASSERT_NE(packed, "");
  std::filesystem::copy_file(packed, start + "/kvra-Q7B.eec");

  // Port 3 and version 12 are the values the assistant has to report below as COM3 and 12.
  test::BackgroundProcess sim({kSim, "--image", packed, "--light", "Q7B", "--version", "12",
                               "--protocol", "1310", "--com", "3", "--com-dir", comDir, "--dump",
                               folder.Path("dump.hex"), "--exit-after-run"});
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.FirstLine(5000), "");

  const test::ProgramResult run =
      test::RunProgram({kSetup, "--log", folder.Path("service.log")},
                       {{"WINEPREFIX", prefix},
                        {"TERVANE_COM_DIR", comDir},
                        {"PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")}},
                       "", start, 120);
  // A failed run may leave the simulator waiting for an update, so it is told to stop. Waiting
  // here, before the checks, means the dump is read after the process has gone.
  if (run.exitStatus != 0) sim.Signal(SIGTERM);
  const int simStatus = sim.WaitExit(10000);

  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Korvel Device Class in Registry Created"));
  EXPECT_THAT(run.output, HasSubstr("Quelar LED Devices are Configured in Korvel Qrk"));
  EXPECT_THAT(run.output, HasSubstr("Quelar Q7B on COM3"));
  EXPECT_THAT(run.output, HasSubstr("Software Version is: 12"));
  EXPECT_THAT(run.output, HasSubstr("Update Complete!"));
  EXPECT_THAT(run.output, HasSubstr("Process Completed"));
  EXPECT_THAT(run.output, HasSubstr("select the COM3 Port."));

  const std::string hive = test::ReadFile(prefix + "/system.reg");
  EXPECT_THAT(hive, HasSubstr("{40994dfa-45a8-4da7-8b58-acc2d7cea825}]"));
  EXPECT_THAT(hive, HasSubstr("{517E2F53-04A2-4376-8B24-1FF588FBCD4E}]"));
  EXPECT_THAT(hive, HasSubstr("\"Class\"=\"KorvelCanNode\""));

  // The backup has to match the original byte for byte, while the live file has gained the
  // inserted text.
  EXPECT_EQ(test::ReadFile(drive + "/Program Files/Qrk2011/QrkComponents_FluoLamp-orig.xml"),
            kConfiguration);
  EXPECT_THAT(test::ReadFile(config), HasSubstr("Quelar Q7A"));

  EXPECT_EQ(simStatus, 0);
  EXPECT_EQ(test::MemoryOf(test::ReadFile(folder.Path("dump.hex"))), firmware);
  // The service log ends with each step's outcome.
  const std::string log = test::ReadFile(folder.Path("service.log"));
  EXPECT_THAT(log, HasSubstr("] Software Version is: 12\n"));
  EXPECT_THAT(log, HasSubstr("configuration: C:\\Program Files\\Qrk2011\\"
                             "QrkComponents_FluoLamp.xml: merged, backup C:\\Program Files\\"
                             "Qrk2011\\QrkComponents_FluoLamp-orig.xml\n"));
  EXPECT_THAT(log, HasSubstr("version: Q7B on COM3: 12\n"));
  // One string spans three log lines, so it also proves their order: updater, driver script,
  // result, with nothing between them.
  EXPECT_THAT(log, HasSubstr("/tervane-update, exit status 0\ndriver script: install.cmd, exit "
                             "status 0\nresult: complete, exit status 0, "));
  // Equality, not a substring, shows that the interpreter ran once. The script's PWD is expected
  // as the real folder, not the path through the c: link, hence canonical().
  EXPECT_EQ(test::ReadFile(folder.Path("wine.log")),
            std::filesystem::canonical(drive + "/Drivers/Imvera Quelar").string() +
                "|cmd /c install.cmd\n");
}

}  // namespace
}  // namespace tervane
