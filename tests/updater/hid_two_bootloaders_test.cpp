// Two units in their HID bootloaders on one PC: the update writes the operator's unit (the one
// on the USB port of the COM port the update began on, or the one --hid names) and never the
// other; with nothing to tell them apart, box 12 and nothing is written. In virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/updater/support/hid_rig.h"

namespace tervane {
namespace {

constexpr char kOtherNode[] = "virtual:hidraw7";
constexpr char kBox12[] =
    "Make sure only one Tervane product is connected and powered on to this computer.";

class HidTwoBootloadersTest : public ::testing::Test, public test::HidRig {
 public:
  using test::HidRig::Run;  // not the test's own Run

  HidTwoBootloadersTest() {
    other.config().regions = {{0x01, 0x1000, 0x1000}};
    other.SetLeaveHandler([this](sim::SimulatedHidBootloader::Leave, std::uint64_t nowMs) {
      bus.RemoveDeviceAt(nowMs, kOtherNode);
    });
  }

  // The rig's unit (its application on COM3) on USB port 1-1.2, another unit's bootloader on
  // 1-1.3, and the image's bytes.
  std::vector<std::uint8_t> Arrange(bool comOnUsb) {
    if (comOnUsb) rig.ports.SetUsbPort(3, "1-1.2");
    PlugIn(0, "1-1.2");
    bus.AddDeviceAt(0, sim::kHidBootloaderHardwareId, kOtherNode, &other, "1-1.3");
    return Values(test::Pattern(0x1000, 116));
  }

  static std::vector<std::uint8_t> Values(const std::map<std::uint32_t, std::uint8_t>& bytes) {
    std::vector<std::uint8_t> values;
    for (const auto& [address, value] : bytes) values.push_back(value);
    return values;
  }

  bool Completed() const { return LogHas("Update Complete!"); }

  sim::SimulatedHidBootloader other;
};

TEST_F(HidTwoBootloadersTest, TheOneOnTheComPortsUsbPortIsWritten) {
  const std::vector<std::uint8_t> image = Arrange(true);
  ASSERT_TRUE(Run(test::FullImage(0x1000, 0x1073, 1)));
  EXPECT_TRUE(Completed()) << rig.Log();
  EXPECT_EQ(hidUnit.memory().Read(0x1000, 116), image);
  EXPECT_TRUE(bus.Written(kOtherNode).empty());
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(HidTwoBootloadersTest, HidOptionPicksTheOneOnItsPort) {
  const std::vector<std::uint8_t> image = Arrange(true);
  hidPort = "1-1.3";  // wins over the COM port's
  ASSERT_TRUE(Run(test::FullImage(0x1000, 0x1073, 1)));
  EXPECT_TRUE(Completed()) << rig.Log();
  EXPECT_EQ(other.memory().Read(0x1000, 116), image);
  EXPECT_TRUE(bus.Written(test::kHidNode).empty());
}

// A COM port not on USB (or gone) says nothing of which unit is the operator's: box 12, and the
// update waits for the other unit to go; nothing is written to either meanwhile.
TEST_F(HidTwoBootloadersTest, WithoutAWayToTellThemApartNothingIsWritten) {
  Arrange(false);
  Launch(test::FullImage(0x1000, 0x1073, 1));
  rig.loop.RunFor(60 * 1000);
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_EQ(BoxTexts()[0], kBox12);
  EXPECT_TRUE(rig.window.running);
  EXPECT_TRUE(bus.Written(test::kHidNode).empty());
  EXPECT_TRUE(bus.Written(kOtherNode).empty());

  // The operator unplugs the other unit: the one left is the operator's, and is updated.
  bus.RemoveDeviceAt(rig.clock.NowMs(), kOtherNode);
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Completed()) << rig.Log();
  EXPECT_TRUE(bus.Written(kOtherNode).empty());
}

TEST_F(HidTwoBootloadersTest, AHidPortWithoutABootloaderWritesNothing) {
  Arrange(true);
  hidPort = "2-4";
  ASSERT_TRUE(Run(test::FullImage(0x1000, 0x1073, 1)));
  EXPECT_FALSE(Completed());
  EXPECT_TRUE(bus.Written(test::kHidNode).empty());
  EXPECT_TRUE(bus.Written(kOtherNode).empty());
}

// Once its handles are open the update stays with its unit: a second bootloader turning up in
// the middle of programming neither stops it nor takes its place.
TEST_F(HidTwoBootloadersTest, ABootloaderArrivingMidUpdateChangesNothing) {
  PlugIn(0);
  Launch(test::FullImage(0x1000, 0x1FFF, 1));
  ASSERT_TRUE(rig.loop.RunUntil([this] { return rig.view.progress > 30; }, 60 * 1000));
  bus.AddDeviceAt(rig.clock.NowMs(), sim::kHidBootloaderHardwareId, kOtherNode, &other);
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Completed()) << rig.Log();
  EXPECT_TRUE(bus.Written(kOtherNode).empty());
}

}  // namespace
}  // namespace tervane
