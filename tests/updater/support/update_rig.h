#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/simulated_unit.h"
#include "tests/support/image_files.h"
#include "tests/support/scripted_window_view.h"
#include "tests/support/temp_folder.h"
#include "updater/window/update_window.h"

namespace tervane::test {

// An image to pack: the header fields and the firmware bytes (or 485 command bodies).
struct ImageSpec {
  int protocol = 1310;
  int deviceId = 674;
  std::uint32_t start = 0x0800;
  std::uint32_t end = 0x0FFF;
  std::string name = "PIC24FJ64";
  std::string probe;   // defaults to the simulated unit's
  std::string reboot;  // defaults to the simulated unit's
  std::string enable;  // defaults to the simulated unit's
  std::string errorReply = "?";
  std::uint32_t endCode = 0xD;
  std::map<std::uint32_t, std::uint8_t> firmware;
  std::vector<std::string> commands;  // protocol 485
  // Record lines written as they are instead of records made from `firmware` (a bad record).
  std::vector<std::string> recordLines;
};

// `length` bytes of a recognisable pattern from `start`.
std::map<std::uint32_t, std::uint8_t> Pattern(std::uint32_t start, std::uint32_t length);

// The updater's window with a simulated unit on COM3, all in virtual time.
class UpdateRig {
 public:
  UpdateRig();

  // A unit that agrees with `imageSpec` (protocol, device, texts, block sizes, line ending).
  void MatchUnitTo(const ImageSpec& imageSpec);

  // Powers the unit up afresh with `config` (a unit that starts in its bootloader, say).
  void RestartUnit(const sim::SimulatedUnitConfig& config);

  // Packs `imageSpec` into an image file, as the image tool does; returns its path.
  std::string WriteImage(const ImageSpec& imageSpec);

  // Launches the window with "COM3 <image>" and runs it until the update reaches an end state
  // or `limitMs` of virtual time pass. False when it did not end.
  bool Run(const ImageSpec& imageSpec, std::uint64_t limitMs = 30 * 60 * 1000);

  // Whether the update has reached an end state (or never started).
  bool Ended() const;

  const std::string& Log() const { return view.Log(); }
  std::vector<std::string> LogLines() const;

  platform::VirtualClock clock;
  platform::VirtualEventLoop loop;
  ScriptedWindowView view;
  ScriptedPortDialogView portDialog;
  platform::VirtualSerialPorts ports;
  sim::SimulatedUnit unit;
  CNvFirmwareUpdaterDlg window;
  TempFolder folder;
  // Launches with --fast.
  bool fastPace = false;
  // Launches with --bootloader.
  bool bootloader = false;
};

}  // namespace tervane::test
