// --bootloader: a unit left in its bootloader (an update cut off) is reached without the
// application's handshake, in virtual time against the simulated unit; images whose unit has
// no bootloader are refused before the port is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/updater/support/update_rig.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using test::ImageSpec;
using test::Pattern;
using test::UpdateRig;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct BootloaderCase {
  const char* label;
  int protocol;
  int deviceId;
  std::uint32_t start;
  std::uint32_t end;
  const char* lastLine;  // the path's own last word
  bool fast;
};

class BootloaderOptionTest : public ::testing::TestWithParam<BootloaderCase> {};

// The unit sits in its bootloader and says nothing to the application's probe: without the
// option the 8512 and 1094 paths could never get past it.
TEST_P(BootloaderOptionTest, ReachesTheBootloaderAsYesToBox3Does) {
  const BootloaderCase& c = GetParam();
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = c.protocol;
  imageSpec.deviceId = c.deviceId;
  imageSpec.start = c.start;
  imageSpec.end = c.end;
  if (c.protocol == 1094) {
    // Row 3 (program address 0x100), away from the row that keeps the unit's own start.
    for (std::uint32_t at = 0x180; at < 0x200; ++at) {
      imageSpec.firmware[at] = at % 4 == 3 ? 0 : static_cast<std::uint8_t>(at * 5 + 1);
    }
  } else {
    imageSpec.firmware = Pattern(c.start, 256);
  }
  rig.MatchUnitTo(imageSpec);
  sim::SimulatedUnitConfig config = rig.unit.config();
  config.startInBootloader = true;
  rig.RestartUnit(config);
  rig.bootloader = true;
  rig.fastPace = c.fast;

  ASSERT_TRUE(rig.Run(imageSpec)) << rig.Log();
  const std::vector<std::string> lines = rig.LogLines();
  ASSERT_GE(lines.size(), 2u) << rig.Log();
  // No probe went out: the first word is the bootloader's way in, and nothing was asked.
  EXPECT_EQ(lines[0], "Read Data File Header!") << rig.Log();
  EXPECT_EQ(lines[1], "Goto boot loader mode.") << rig.Log();
  EXPECT_TRUE(rig.unit.receivedLines().empty());
  EXPECT_TRUE(rig.view.messages.boxes.empty());
  EXPECT_FALSE(Contains(rig.Log(), "Cannot Connect to Application"));
  EXPECT_EQ(lines.back(), c.lastLine) << rig.Log();
  for (const auto& [address, value] : imageSpec.firmware) {
    ASSERT_EQ(rig.unit.memory().At(address), value) << std::hex << address;
  }
  EXPECT_FALSE(rig.ports.IsOpen(3));
}

INSTANTIATE_TEST_SUITE_P(
    SerialBootloaders, BootloaderOptionTest,
    ::testing::Values(
        BootloaderCase{"p851", 851, 300, 0x0800, 0x0FFF, "Update Complete!", false},
        BootloaderCase{"p8512", 8512, 300, 0x0800, 0x0FFF, "Update Complete!", false},
        BootloaderCase{"p8512Fast", 8512, 300, 0x0800, 0x0FFF, "Update Complete!", true},
        BootloaderCase{"p1310", 1310, 674, 0x0800, 0x0FFF, "Update Complete!", false},
        BootloaderCase{"p1094", 1094, 0x2345, 0, 0x7FFF, "Rebooting System!", false},
        BootloaderCase{"p1094Fast", 1094, 0x2345, 0, 0x7FFF, "Rebooting System!", true}),
    [](const ::testing::TestParamInfo<BootloaderCase>& info) { return info.param.label; });

// A host cut off in the middle of a row leaves the raw-byte bootloader waiting for the rest of
// it (it has no framing): the first bytes of the next run would be taken as row data and its
// device-ID requests go unanswered. Whatever part of the row was cut off, the run brings the
// unit back into step and completes.
TEST(BootloaderOption, ARawByteUnitLeftInTheMiddleOfARowIsBroughtBackIntoStep) {
  for (std::size_t rowBytesSent : {0u, 32u, 64u}) {
    UpdateRig rig;
    ImageSpec imageSpec;
    imageSpec.protocol = 1094;
    imageSpec.deviceId = 0x2345;
    imageSpec.start = 0;
    imageSpec.end = 0x7FFF;
    for (std::uint32_t at = 0x180; at < 0x200; ++at) {
      imageSpec.firmware[at] = at % 4 == 3 ? 0 : static_cast<std::uint8_t>(at * 5 + 1);
    }
    rig.MatchUnitTo(imageSpec);
    sim::SimulatedUnitConfig config = rig.unit.config();
    config.startInBootloader = true;
    rig.RestartUnit(config);
    // Row 3's command and the first parts of its data, as the vanished host sent them.
    std::vector<std::uint8_t> cut = {0x03, 0xC0, 0x00, 0x00};
    cut.insert(cut.end(), rowBytesSent, 0x5A);
    rig.unit.OnBytes(cut.data(), cut.size(), 0);
    rig.bootloader = true;
    ASSERT_TRUE(rig.Run(imageSpec)) << rig.Log();
    EXPECT_EQ(rig.LogLines().back(), "Rebooting System!") << rowBytesSent << "\n" << rig.Log();
    for (const auto& [address, value] : imageSpec.firmware) {
      ASSERT_EQ(rig.unit.memory().At(address), value) << rowBytesSent << " " << std::hex << address;
    }
  }
}

// The 485 upload and the control pod load through their applications: there is no bootloader
// to be in, so the option is a mistake of the command line and nothing is sent.
TEST(BootloaderOption, IsRefusedForUnitsWithoutABootloader) {
  for (int protocol : {485, 100, 150}) {
    UpdateRig rig;
    ImageSpec imageSpec;
    imageSpec.protocol = protocol;
    if (protocol == 485) imageSpec.commands = {"XA=1", "XB=2"};
    rig.MatchUnitTo(imageSpec);
    rig.bootloader = true;
    ASSERT_TRUE(rig.Run(imageSpec, 5000)) << protocol;
    EXPECT_TRUE(rig.window.OptionRefused()) << protocol;
    EXPECT_FALSE(rig.window.running) << protocol;
    ASSERT_EQ(rig.view.messages.boxes.size(), 1u) << protocol;
    EXPECT_EQ(rig.view.messages.boxes[0].title, "Error");
    EXPECT_EQ(rig.view.messages.boxes[0].style, unsigned{kMbIconError});
    EXPECT_TRUE(Contains(
        rig.view.messages.boxes[0].text,
        "--bootloader cannot be used with this image (protocol " + std::to_string(protocol) + ")"))
        << rig.view.messages.boxes[0].text;
    EXPECT_EQ(rig.Log(), "") << protocol;
    EXPECT_TRUE(rig.unit.receivedLines().empty()) << protocol;
    EXPECT_FALSE(rig.ports.IsOpen(3)) << protocol;
  }
}

// Without the option the paths keep their way: an 8512 unit in its bootloader is probed, and
// the update ends there, as it always has.
TEST(BootloaderOption, IsOffByDefault) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = 8512;
  imageSpec.deviceId = 300;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  sim::SimulatedUnitConfig config = rig.unit.config();
  config.startInBootloader = true;
  rig.RestartUnit(config);
  ASSERT_TRUE(rig.Run(imageSpec));
  EXPECT_FALSE(Contains(rig.Log(), "Goto boot loader mode."));
  EXPECT_FALSE(Contains(rig.Log(), "Update Complete!"));
  EXPECT_FALSE(rig.window.OptionRefused());
}

}  // namespace
}  // namespace tervane
