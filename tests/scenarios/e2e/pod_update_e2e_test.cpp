// A control pod (protocol 100) updated by the real programs in real time: tervane-update
// against tervane-sim on a pty reached through a COM map folder, with the pod holding the
// sender back by XOFF while it writes each chunk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";

// Longer than a tick and a write time-out together: the updater's writes meet a stopped tty.
constexpr const char* kChunkWriteMs = "120";

TEST(PodUpdateEndToEnd, XoffPausesTheSenderAndTheNvmHoldsTheDataFile) {
  test::TempFolder folder;
  std::string firmware;
  for (int i = 0; i < 2046; ++i) firmware.push_back(static_cast<char>(i * 7 + 3));
  std::ofstream(folder.Path("firmware.bin"), std::ios::binary) << firmware;
  const test::ProgramResult nvm =
      test::RunProgram({kImageTool, "nvm", "--sub-model", "1", "-o", folder.Path("pod.bin"),
                        folder.Path("firmware.bin")});
  ASSERT_EQ(nvm.exitStatus, 0) << nvm.output;
  const std::string image = folder.Path("pod.eec");
  const test::ProgramResult packed = test::RunProgram(
      {kImageTool, "pack",       "-o",       image,      "--protocol", "100",      "--device-id",
       "0",        "--start",    "0",        "--end",    "0",          "--name",   "pod.bin",
       "--probe",  ":00GARB6",   "--enable", ":00ENADC", "--reboot",   ":00RSTA7", "--error-reply",
       "?",        "--end-code", "D"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;

  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  // The pod's report goes to its error stream, kept in a file.
  test::BackgroundProcess sim({"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", folder.Path("sim.err"),
                               kSim, "--image", image, "--sub-model", "1", "--chunk-ms",
                               kChunkWriteMs, "--com", "5", "--com-dir", comDir, "--dump",
                               folder.Path("dump.bin"), "--verbose"});
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.FirstLine(5000), "");

  // From the folder that holds the data file, which the image names relative to it.
  const test::ProgramResult update = test::RunProgram(
      {kUpdater, "COM5", image}, {{"TERVANE_COM_DIR", comDir}}, "", folder.path(), 120);
  EXPECT_EQ(update.exitStatus, 0) << update.output;
  test::ExpectOutputLines(
      update, {"Connected to VexoCP!", "VexoCP Sub Model: DSPAx", "Programming Complete!",
               "Verification Complete!", "Update Complete!"});

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(10000), 0);
  EXPECT_EQ(test::ReadFile(folder.Path("dump.bin")), test::ReadFile(folder.Path("pod.bin")));
  const std::string report = test::ReadFile(folder.Path("sim.err"));
  const std::size_t at = report.find("pod: ");
  ASSERT_NE(at, std::string::npos) << report;
  int xoffs = -1;
  int bytesDuringXoff = -1;
  ASSERT_EQ(std::sscanf(report.c_str() + at, "pod: %d XOFF sent, %d bytes came during XOFF", &xoffs,
                        &bytesDuringXoff),
            2)
      << report;
  EXPECT_EQ(xoffs, 2048 / 128) << "one for each whole chunk";
  EXPECT_EQ(bytesDuringXoff, 0) << "the tty held every byte back while XOFF was in force";
}

}  // namespace
}  // namespace tervane
