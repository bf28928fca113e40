/*
 * Sets up and drives the updater window with its HID path on a virtual bus and a simulated HID
 * bootloader. A test plugs the unit in, then launches with an image and runs to the end;
 * afterwards the helpers read back the commands the unit took, the log and the message boxes. The
 * window owns the HID path, which refers to the rig's bus, so construction and teardown order
 * matter.
 */
#include "tests/updater/support/hid_rig.h"

#include <algorithm>
#include <memory>

#include "updater/core/command_line.h"

namespace tervane::test {

ImageSpec HidImage(std::uint32_t start, std::uint32_t end,
                   std::map<std::uint32_t, std::uint8_t> firmware) {
  ImageSpec imageSpec;
  imageSpec.protocol = 8750;
  imageSpec.deviceId = 0;
  imageSpec.name = "QV-HID";
  imageSpec.start = start;
  imageSpec.end = end;
  imageSpec.firmware = std::move(firmware);
  return imageSpec;
}

ImageSpec FullImage(std::uint32_t start, std::uint32_t end, std::uint8_t bytesPerAddress) {
  return HidImage(start, end,
                  Pattern(start * bytesPerAddress, (end - start + 1) * bytesPerAddress));
}

HidRig::HidRig() {
  auto hidPath = std::make_unique<HidUpdatePath>(rig.window, &bus);
  // Kept before the move, which empties hidPath. The window owns the object, and hid is valid only
  // until the destructor takes it away.
  hid = hidPath.get();
  rig.window.SetHidPath(std::move(hidPath));
  hidUnit.config().regions = {{0x01, 0x1000, 0x1000}};
  // The unit takes itself off the bus when it restarts or is pulled out.
  hidUnit.SetLeaveHandler([this](sim::SimulatedHidBootloader::Leave, std::uint64_t nowMs) {
    bus.RemoveDeviceAt(nowMs, kHidNode);
  });
}

HidRig::~HidRig() {
  // The bus is declared after rig and so is destroyed first. The path has to go before that, or
  // the window would hold one that refers to a dead bus.
  rig.window.SetHidPath(nullptr);
}

void HidRig::PlugIn(std::uint64_t atMs, std::string usbPort) {
  bus.AddDeviceAt(atMs, sim::kHidBootloaderHardwareId, kHidNode, &hidUnit, std::move(usbPort));
}

void HidRig::Launch(const ImageSpec& imageSpec, std::vector<std::string> arguments) {
  rig.MatchUnitTo(imageSpec);
  const std::string path = rig.WriteImage(imageSpec);
  // Without arguments the image is chosen from the system menu instead.
  const bool chosenFromMenu = arguments.empty();
  arguments.insert(arguments.begin(), "TervaneUpdate");
  if (!chosenFromMenu) arguments.push_back(path);
  std::vector<const char*> argv;
  // Only after the last change to arguments, which could move the strings and leave these pointers
  // dangling.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  if (rig.fastPace) argv.push_back("--fast");
  UpdaterLaunch launch = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  launch.hidPortPath = hidPort;
  rig.window.ApplyLaunch(launch);
  rig.window.OnInitDialog();
  if (chosenFromMenu) rig.window.imageFileName = path;
  if (!rig.window.autoStart) rig.clock.ScheduleAt(60, [this] { rig.window.OnStart(); });
}

bool HidRig::RunToEnd(std::uint64_t limitMs) {
  // Before the start running is false as well, so without Started() the wait would end at once.
  const bool ended =
      rig.loop.RunUntil([this] { return Started() && !rig.window.running; }, limitMs);
  rig.loop.RunFor(CNvFirmwareUpdaterDlg::kStepPeriodMs);
  return ended;
}

bool HidRig::Run(const ImageSpec& imageSpec, std::vector<std::string> arguments) {
  Launch(imageSpec, std::move(arguments));
  return RunToEnd();
}

std::vector<std::uint8_t> HidRig::Commands() const {
  std::vector<std::uint8_t> commands;
  for (const auto& taken : hidUnit.received()) commands.push_back(taken.command);
  return commands;
}

std::vector<std::pair<std::uint32_t, int>> HidRig::Blocks(std::uint8_t command) const {
  std::vector<std::pair<std::uint32_t, int>> blocks;
  for (const auto& taken : hidUnit.received()) {
    if (taken.command == command) blocks.emplace_back(taken.address, taken.count);
  }
  return blocks;
}

bool HidRig::LogHas(const std::string& line) const {
  const std::vector<std::string> lines = rig.LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> HidRig::BoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& box : rig.view.messages.boxes) texts.push_back(box.text);
  return texts;
}

}  // namespace tervane::test
