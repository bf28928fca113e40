#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual/virtual_hid.h"
#include "sim/simulated_hid_bootloader.h"
#include "tests/updater/support/update_rig.h"
#include "updater/hid/hid_update_path.h"

namespace tervane::test {

// The node the rig's bootloader appears as.
inline constexpr char kHidNode[] = "virtual:hidraw0";

// An 8750 image of the device range [start, end]; `firmware` is in the records' byte addresses.
ImageSpec HidImage(std::uint32_t start, std::uint32_t end,
                   std::map<std::uint32_t, std::uint8_t> firmware);

// The whole device range filled, in byte addresses.
ImageSpec FullImage(std::uint32_t start, std::uint32_t end, std::uint8_t bytesPerAddress);

// The window with its HID path on a virtual bus, and a HID bootloader unit that the test plugs
// in; the unit's application sits on COM3 as in every update rig.
class HidRig {
 public:
  HidRig();
  ~HidRig();
  HidRig(const HidRig&) = delete;
  HidRig& operator=(const HidRig&) = delete;

  // The rig's bootloader appears at `atMs`, on the USB port `usbPort` ("" for none known).
  void PlugIn(std::uint64_t atMs = 0, std::string usbPort = {});

  // Launches the window with `arguments` and the image path after them, or with no arguments at
  // all when `arguments` is empty; the operator then chooses the image and presses Start.
  void Launch(const ImageSpec& imageSpec, std::vector<std::string> arguments = {"COM3"});

  // Runs until the update has ended (and one tick more), or `limitMs` pass.
  bool RunToEnd(std::uint64_t limitMs = 15 * 60 * 1000);

  bool Run(const ImageSpec& imageSpec, std::vector<std::string> arguments = {"COM3"});

  bool Started() const { return !rig.view.startEnabled; }

  // The command bytes the unit took, in order.
  std::vector<std::uint8_t> Commands() const;
  // The blocks of one command the unit took: address and count.
  std::vector<std::pair<std::uint32_t, int>> Blocks(std::uint8_t command) const;

  bool LogHas(const std::string& line) const;
  std::vector<std::string> BoxTexts() const;

  UpdateRig rig;
  platform::VirtualHidBus bus{rig.loop};
  sim::SimulatedHidBootloader hidUnit;
  HidUpdatePath* hid = nullptr;
  // Launches with tervane-update's --hid PORTPATH when not empty.
  std::string hidPort;
};

}  // namespace tervane::test
