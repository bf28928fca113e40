// A USB HID bootloader unit (8750) updated by the real programs in real time: tervane-update
// reaches the unit's application on a pty through a COM map folder, and its bootloader through
// a sysfs folder and a hidraw node that tervane-sim serves from a FUSE mount.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"

namespace tervane {
namespace {

struct HidE2eCase {
  const char* label;
  std::uint8_t bytesPerAddress;
  const char* fault;  // "" for none
  int expectedStatus;
  std::vector<std::string> expectedLines;
  std::vector<std::string> updaterOptions = {};
};

void PrintTo(const HidE2eCase& c, std::ostream* os) {
  *os << c.label;
}

class HidUpdateEndToEnd : public ::testing::TestWithParam<HidE2eCase> {};

TEST_P(HidUpdateEndToEnd, UpdatesTheSimulatedUnitThroughHidraw) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
  const HidE2eCase& c = GetParam();
  test::TempFolder folder;
  const std::string sysfs = folder.Path("sysfs");
  const std::string dev = folder.Path("dev");
  std::filesystem::create_directories(sysfs);
  std::filesystem::create_directories(dev);

  // Device addresses 0x1000 to 0x13FF; the records hold byte addresses.
  constexpr std::uint32_t kStart = 0x1000;
  constexpr std::uint32_t kAddresses = 0x400;
  std::map<std::uint32_t, std::uint8_t> firmware;
  const std::string hex = test::PatternHex(
      kStart * c.bytesPerAddress, (kStart + kAddresses) * c.bytesPerAddress, 13, 5, firmware);
  const std::string image = test::PackImage(folder, hex,
                                            {"--protocol", "8750", "--device-id", "0", "--start",
                                             "1000", "--end", "13FF", "--name", "QV-HID-E2E"});
  ASSERT_NE(image, "");

  const test::SimulatedUpdate run = test::UpdateSimulatedUnit(
      folder, image, 5, c.fault,
      {"--hid-sysfs", sysfs, "--hid-dev", dev, "--bytes-per-address",
       std::to_string(c.bytesPerAddress)},
      {{"TERVANE_HID_SYSFS", sysfs}, {"TERVANE_HID_DEV", dev}}, c.updaterOptions);
  EXPECT_EQ(run.update.exitStatus, c.expectedStatus) << run.update.output;
  test::ExpectOutputLines(run.update, c.expectedLines);
  EXPECT_EQ(run.simExitStatus, 0);
  if (c.expectedStatus == 0) {
    EXPECT_EQ(run.memory, firmware);
  }
  // The simulator has taken its node and its sysfs entry away again.
  EXPECT_FALSE(std::filesystem::exists(dev + "/hidraw0"));
  EXPECT_FALSE(std::filesystem::exists(sysfs + "/hidraw0"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HidUpdateEndToEnd,
    ::testing::Values(
        HidE2eCase{
            "OneBytePerAddress",
            1,
            "",
            0,
            {"Rebooting System!", "Waiting for HID Driver, Wait up to 10 Minutes!",
             "HID-USB device (bootloader) detected", "Verification Complete!", "Update Complete!"}},
        HidE2eCase{"TwoBytesPerAddress", 2, "", 0, {"Update Complete!"}},
        HidE2eCase{"Fast",
                   1,
                   "",
                   0,
                   {"Erasing Complete!", "Programming Complete!", "Verification Complete!",
                    "Update Complete!"},
                   {"--fast"}},
        HidE2eCase{"RemovedDuringProgramming",
                   1,
                   "remove-after=3",
                   1,
                   // The next write fails on the vanished node, or the next tick sees the
                   // removal first: either way the update is aborted.
                   {"Update abort, please check device power and connections and try again."}}),
    [](const ::testing::TestParamInfo<HidE2eCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane
