/*
 * Packs test images to disk and drives the updater window against a simulated unit, all under one
 * virtual clock. Run writes the image, launches the window with a command line naming COM3 and
 * that file, then pumps the event loop until Ended holds. Header texts that a spec leaves empty
 * are filled from the unit's current configuration, so MatchUnitTo or RestartUnit has to come
 * before WriteImage or Run for its settings to reach the file. Packing failures are recorded as
 * test expectations and do not stop the rig.
 */
#include "tests/updater/support/update_rig.h"

#include <gtest/gtest.h>

#include "tools/image/intel_hex.h"
#include "tools/image/pack.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane::test {

std::map<std::uint32_t, std::uint8_t> Pattern(std::uint32_t start, std::uint32_t length) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < length; ++i) {
    // The low byte of i * 37 + 11 repeats every 256 bytes, so the XOR with the page number makes
    // the pages differ: offset 0 gives 11, while offset 256 gives 11 ^ 1 = 10. The bytes depend on
    // the offset and not on `start`.
    bytes[start + i] = static_cast<std::uint8_t>((i * 37 + 11) ^ (i >> 8));
  }
  return bytes;
}

UpdateRig::UpdateRig()
    : loop(clock), portDialog(loop), ports(clock), window(view, portDialog, loop, ports) {
  // Port 3 is the COM3 that Run puts on the command line.
  ports.AddPort(3, &unit);
}

void UpdateRig::MatchUnitTo(const ImageSpec& imageSpec) {
  sim::SimulatedUnitConfig& config = unit.config();
  config.protocol = static_cast<std::uint16_t>(imageSpec.protocol);
  config.deviceId = static_cast<std::uint16_t>(imageSpec.deviceId);
  config.lineEnding = imageSpec.endCode == 0xD0A ? "\r\n" : "\r";
  config.errorReply = imageSpec.errorReply;
  // An empty text keeps the unit's own command. WriteImage copies that same command into the
  // header, so the two sides agree either way.
  if (!imageSpec.probe.empty()) config.probeCommand = imageSpec.probe;
  if (!imageSpec.enable.empty()) config.enableCommand = imageSpec.enable;
  // A reboot command may carry lines before the one that restarts the unit ("pp\r...").
  if (!imageSpec.reboot.empty())
    config.rebootCommand = imageSpec.reboot.substr(imageSpec.reboot.rfind('\r') + 1);
  // Sizes for every protocol or device that the table below does not cover. They are set on each
  // call, so nothing remains from an earlier match.
  config.writeBlockSize = 8;
  config.eraseBlockSize = 64;
  if (imageSpec.protocol == kProtocolFramed1310) {
    for (const DeviceBlockSizes& entry : kDeviceTable1310) {
      if (entry.deviceId == imageSpec.deviceId) {
        config.writeBlockSize = entry.writeBlockSize;
        config.eraseBlockSize = entry.eraseBlockSize;
        break;
      }
    }
  }
  // This has to follow the table lookup, because a reboot text starting with "pp" overrides the
  // write block found there. The erase block stays as it was.
  if (imageSpec.reboot.rfind("pp", 0) == 0) config.writeBlockSize = 2;
}

void UpdateRig::RestartUnit(const sim::SimulatedUnitConfig& config) {
  // The new unit is assigned into the same member, so its address does not change; the port is
  // then attached to it again.
  unit = sim::SimulatedUnit(config);
  ports.AttachPeer(3, &unit);
}

std::string UpdateRig::WriteImage(const ImageSpec& imageSpec) {
  image_tool::PackOptions options;
  options.protocol = static_cast<std::uint32_t>(imageSpec.protocol);
  options.deviceId = static_cast<std::uint32_t>(imageSpec.deviceId);
  options.startAddress = imageSpec.start;
  options.endAddress = imageSpec.end;
  options.endCode = imageSpec.endCode;
  options.name = imageSpec.name;
  options.probe = imageSpec.probe.empty() ? unit.config().probeCommand : imageSpec.probe;
  options.enable = imageSpec.enable.empty() ? unit.config().enableCommand : imageSpec.enable;
  options.errorReply = imageSpec.errorReply;
  // The file holds a carriage return of the reboot command as backslash, r.
  std::string reboot = imageSpec.reboot.empty() ? unit.config().rebootCommand : imageSpec.reboot;
  std::string stored;
  // Undoes the real carriage returns of the spec: "pp", CR, "x" is four characters here and five
  // in the file.
  for (char c : reboot) stored += c == '\r' ? std::string("\\r") : std::string(1, c);
  options.reboot = stored;

  std::string error;
  std::vector<std::string> lines;
  EXPECT_TRUE(image_tool::BuildHeaderLines(options, lines, error)) << error;
  if (imageSpec.protocol == kProtocolCommandList) {
    std::string text;
    for (const std::string& body : imageSpec.commands) text += body + "\n";
    std::vector<std::string> body;
    EXPECT_TRUE(image_tool::BuildCommandList(text, body, error)) << error;
    lines.insert(lines.end(), body.begin(), body.end());
  } else if (!imageSpec.recordLines.empty()) {
    // These lines go in unchecked and get no end-of-file record, so a test has to supply one if it
    // wants it.
    lines.insert(lines.end(), imageSpec.recordLines.begin(), imageSpec.recordLines.end());
  } else {
    // Records of up to 16 bytes over runs of consecutive addresses, with a type-04 record
    // wherever the upper 16 address bits change, as objcopy writes them.
    std::vector<image_tool::IntelHexRecord> records;
    // ConvertForImage also starts from upper address 0, so firmware below 0x10000 needs no type-04
    // record.
    std::uint32_t upper = 0;
    for (auto it = imageSpec.firmware.begin(); it != imageSpec.firmware.end();) {
      const std::uint32_t first = it->first;
      if ((first >> 16) != upper) {
        upper = first >> 16;
        records.push_back(
            {4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}});
      }
      image_tool::IntelHexRecord record{0, static_cast<std::uint16_t>(first), {}};
      // A record ends at a gap, at 16 bytes or at a 64 KiB boundary: 40 bytes from 0x0800 become
      // records of 16, 16 and 8. The first pass always takes a byte, so the outer loop moves on.
      for (std::uint32_t next = first; it != imageSpec.firmware.end() && it->first == next &&
                                       record.data.size() < 16 && (next >> 16) == upper;
           ++it, ++next) {
        record.data.push_back(it->second);
      }
      records.push_back(record);
    }
    std::vector<std::string> body;
    int dropped = 0;
    EXPECT_TRUE(image_tool::ConvertForImage(records, body, dropped, error)) << error;
    lines.insert(lines.end(), body.begin(), body.end());
  }
  const std::string path = folder.Path("update.eec");
  EXPECT_TRUE(image_tool::WriteImageFile(path, lines, error)) << error;
  return path;
}

bool UpdateRig::Run(const ImageSpec& imageSpec, std::uint64_t limitMs) {
  const std::string path = WriteImage(imageSpec);
  // The vector holds bare pointers, so `path` has to outlive the launch call.
  std::vector<const char*> argv = {"TervaneUpdate", "COM3", path.c_str()};
  if (fastPace) argv.push_back("--fast");
  if (bootloader) argv.push_back("--bootloader");
  window.ApplyLaunch(ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
  window.OnInitDialog();
  // On a timeout the closing tick below is not run.
  if (!loop.RunUntil([this] { return Ended(); }, limitMs)) return false;
  // One more tick: the end step closes the files and the port.
  loop.RunFor(CNvFirmwareUpdaterDlg::kStepPeriodMs);
  return true;
}

bool UpdateRig::Ended() const {
  using Step = SerialUpdateSequencer::Step;
  if (window.running) {
    // Both end steps count while the window still runs, which is why Run adds a tick after this
    // turns true.
    return window.UpdateStep == Step::kEnd || window.UpdateStep == Step::kEndAfterRestart;
  }
  // Not running: finished a text upload, or Start refused or was cancelled.
  return window.UpdateStep == Step::kUploadDone || !view.startEnabled;
}

std::vector<std::string> UpdateRig::LogLines() const {
  return SplitLogLines(Log());
}

}  // namespace tervane::test
