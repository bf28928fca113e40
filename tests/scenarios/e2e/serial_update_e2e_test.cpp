// The real programs in real time: tervane-update against tervane-sim on a pty, reached
// through a COM map folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"

namespace tervane {
namespace {

// One row of the table at the end of the file. The protocol and device id go into the packed
// image, the fault to the simulator and the options to the updater; the status and lines are what
// the updater must give back.
struct E2eCase {
  const char* label;
  const char* protocol;
  const char* deviceId;
  const char* fault;  // "" for none
  int expectedStatus;
  std::vector<std::string> expectedLines;
  // The default lets a row leave this out; only p1310Fast sets it.
  std::vector<std::string> updaterOptions = {};
};

class SerialUpdateEndToEnd : public ::testing::TestWithParam<E2eCase> {};

TEST_P(SerialUpdateEndToEnd, UpdatesTheSimulatedUnitOverAPty) {
  const E2eCase& c = GetParam();
  test::TempFolder folder;

  // 512 bytes at 0x0800, written as objcopy writes Intel HEX.
  std::map<std::uint32_t, std::uint8_t> firmware;
  // The end address is exclusive: 0x0A00 - 0x0800 = 512 bytes. The image below declares 0800 to
  // 0BFF, so its upper 512 bytes carry no data.
  const std::string hex = test::PatternHex(0x0800, 0x0A00, 13, 5, firmware);
  const std::string image =
      test::PackImage(folder, hex,
                      {"--protocol", c.protocol, "--device-id", c.deviceId, "--start", "0800",
                       "--end", "0BFF", "--name", "PIC-E2E"});
  // An empty path means there is no image to run with, so the test stops here.
  ASSERT_NE(image, "");

  const test::SimulatedUpdate run =
      test::UpdateSimulatedUnit(folder, image, 7, c.fault, {}, {}, c.updaterOptions);
  EXPECT_EQ(run.update.exitStatus, c.expectedStatus) << run.update.output;
  test::ExpectOutputLines(run.update, c.expectedLines);
  EXPECT_EQ(run.simExitStatus, 0);  // after a completed update it leaves by itself
  if (c.expectedStatus == 0) {
    // Whole maps are compared, so a missing address, an extra one or a wrong byte each fails the
    // test.
    EXPECT_EQ(run.memory, firmware);
  } else {
    // After a failed run the memory is not compared; the updater just must not claim completion.
    EXPECT_EQ(run.update.output.find("Update Complete!"), std::string::npos);
  }
}

// Each label becomes the end of a test name, as in
// Programs/SerialUpdateEndToEnd.UpdatesTheSimulatedUnitOverAPty/p851, so labels must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, SerialUpdateEndToEnd,
    ::testing::Values(
        E2eCase{"p1310",
                "1310",
                "674",
                "",
                0,
                {"Processor Found: PIC-E2E Revision: 20", "Verification Complete!",
                 "Update Complete!"}},
        E2eCase{"p851", "851", "300", "", 0, {"Verification Complete!", "Update Complete!"}},
        E2eCase{"p1310Fast",
                "1310",
                "674",
                "",
                0,
                {"Erasing Complete!", "Programming Complete!", "Verification Complete!",
                 "Update Complete!"},
                {"--fast"}},
        E2eCase{"SilentBootloader",
                "1310",
                "674",
                "silent-boot",
                1,
                {"Rebooting System!", "Boot Loader Firmware did not respond to Version request!",
                 "Check connection! Some products cannot use RS485 for updating firmware.",
                 "Configure device to use external mode. Then repeat update."}}),
    [](const ::testing::TestParamInfo<E2eCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane
