#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/hid_bus.h"
#include "updater/hid/hid_boot_device.h"
#include "updater/window/update_window.h"

namespace tervane {

// The USB HID update path (protocol 8750): the window's HID start and `HidUpdateTick`, one step
// a tick. Steps 0 to 3 reach the unit's application over a COM port and restart it into its
// bootloader; from step 4 the bootloader is a HID device, found through the owned HidDiscovery.
class HidUpdatePath final : public UpdatePath {
 public:
  enum Step : std::uint16_t {
    kPortSelection = 0,
    kConnect = 1,
    kEnable = 2,
    kRestartIntoBootloader = 3,
    kWaitAndQuery = 4,
    kErase = 5,
    kEraseWait = 6,
    kProgram = 7,
    kVerify = 8,
    kRestartUnit = 9,
    kAborted = 10,
    kNoAction = 11,
    kGaveUp = 12,
  };

  // Ticks of 50 ms: the longest wait for the bootloader (10 minutes), and the wait after which
  // a late arrival gets its settling pause (30 s).
  static constexpr int kDeviceWaitTicks = 12000;
  static constexpr int kLongWaitTicks = 600;
  static constexpr std::uint32_t kEraseTimeoutMs = 20000;
  static constexpr int kErasePollTicks = 2;
  static constexpr std::uint32_t kPhaseTickMs = 10;
  // Every report transfer ends within this: a unit that stops answering fails the exchange
  // instead of holding the window for ever.
  static constexpr std::uint32_t kTransferTimeoutMs = 3000;

  HidUpdatePath(CNvFirmwareUpdaterDlg& window, platform::HidBus* bus);

  bool Initialise() override;
  void Start() override;
  void Tick() override { HidUpdateTick(); }

  // Runs the current step once.
  void HidUpdateTick();

  HidBootDevice& device() { return discovery_.device(); }
  HidDiscovery& discovery() { return discovery_; }

 private:
  // A phase's place in the memory image, kept between ticks.
  struct Cursor {
    std::uint32_t address = 0;  // device address
    std::int32_t remaining = 0;
    std::size_t readPosition = 0;
  };

  void PortSelectionStep();
  void ConnectStep();
  void EnableStep();
  void RestartIntoBootloaderStep();
  void WaitAndQueryStep();
  void EraseStep();
  void EraseWaitStep();
  void ProgramStep();
  void VerifyStep();
  void RestartUnitStep();
  void EndStep(bool aborted);

  // What makes a phase: how one block is exchanged (nothing, or the code to log when it failed),
  // what ends the phase once every block is through (false: try again next tick), and where it
  // moves the progress bar: over `span` points from `firstPosition`, positions above
  // `lastShownAsIs` (but 100) shown as `cap`.
  struct Phase {
    std::optional<LogCode> (HidUpdatePath::*exchange)(std::uint32_t address,
                                                      std::span<const std::uint8_t> block);
    bool (HidUpdatePath::*close)();
    int firstPosition;
    int span;
    int lastShownAsIs;
    int cap;
  };

  // One call of a phase: true when the phase has finished.
  bool ProgrammingCall();
  bool VerificationCall();
  bool PhaseCall(Cursor& cursor, const Phase& phase);
  std::optional<LogCode> WriteBlock(std::uint32_t address, std::span<const std::uint8_t> block);
  bool WriteEnd();
  std::optional<LogCode> CheckBlock(std::uint32_t address, std::span<const std::uint8_t> block);
  bool NothingToClose();
  void StartPhaseCursor(Cursor& cursor);
  // Advances the cursor past one block of `count` bytes.
  void Advance(Cursor& cursor, std::size_t count);
  // The progress bar and the address read-out after a phase call.
  void ShowPhaseProgress(const Cursor& cursor, const Phase& phase);

  // Step 4 with the device present: open, query, check the range, build the memory image.
  void QueryAndBuild();

  bool DeviceUsable();
  // Remembers the USB port of the chosen COM port, where the unit's bootloader will appear.
  void NoteComUsbPort();
  bool WriteReport(const platform::HidReport& report);
  bool ReadReport(platform::HidReport& report);
  // Ticks between two queries of an erase: two, or none at the fast pace.
  int ErasePollTicks() const;
  void CloseHandles();
  // Logs `code` and goes to step 10.
  void AbortWith(LogCode code);
  // A box of this sequence, shown only while the box guard allows.
  void ShowBox(BoxCode code);

  CNvFirmwareUpdaterDlg& window_;
  HidDiscovery discovery_;
  int tickCounter_ = 0;
  Cursor programCursor_;
  Cursor verifyCursor_;
  std::int32_t totalBytes_ = 0;
};

}  // namespace tervane
