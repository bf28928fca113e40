// A unit whose bootloader is a USB HID device (8750), on its serial side: the reboot command
// hands over to the HID bootloader, which the owner hears of, and the line stays silent until
// the bootloader's restart brings the application back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/simulated_unit.h"
#include "support/unit_wire.h"

namespace tervane::sim {
namespace {

using test::UnitBench;

TEST(HidUnitApplicationTest, RebootHandsOverToTheHidBootloaderAndItsRestartComesBack) {
  SimulatedUnitConfig config;
  config.protocol = 8750;
  config.restartMs = 500;
  UnitBench bench(config);
  std::vector<std::uint64_t> upAt;
  bench.unit().SetHidBootloaderHandler([&upAt](std::uint64_t atMs) { upAt.push_back(atMs); });

  const auto replies = bench.SendText(config.rebootCommand + "\r", 1000);
  ASSERT_EQ(replies.size(), 1u);
  // Up once the reply is out and the restart time has passed.
  ASSERT_EQ(upAt, (std::vector<std::uint64_t>{1000 + replies[0].delayMs + config.restartMs}));
  // Nothing on the line answers while the bootloader runs: neither the application's commands
  // nor a serial bootloader's frames.
  const std::uint64_t later = upAt[0] + 60000;
  EXPECT_TRUE(bench.SendText(config.probeCommand + "\r", later).empty());
  EXPECT_TRUE(bench.Send({0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04}, later).empty());

  bench.unit().RestartFromHidBootloader(later);
  EXPECT_EQ(bench.unit().mode(), SimulatedUnit::Mode::kApplication);
  EXPECT_TRUE(bench.SendText(config.probeCommand + "\r", later + config.restartMs - 1).empty());
  EXPECT_NE(bench.AskText(config.probeCommand + "\r", later + config.restartMs), "");
  // A second reboot hands over again.
  ASSERT_EQ(bench.SendText(config.rebootCommand + "\r", later + 1000).size(), 1u);
  EXPECT_EQ(upAt.size(), 2u);
}

}  // namespace
}  // namespace tervane::sim
