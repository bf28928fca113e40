#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid_bus.h"

namespace tervane {

class CNvFirmwareUpdaterDlg;

// One entry of the bootloader's memory table, as its query reply lists it.
struct MemoryRegion {
  static constexpr std::uint8_t kEmpty = 0xFF;

  std::uint8_t type = kEmpty;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

inline constexpr std::size_t kHidRegionCount = 6;
// The largest memory image the updater builds for a HID unit.
inline constexpr std::size_t kHidMemoryImageLimit = 0x2B000;
// How long the HID sequence holds back after the bootloader turns up late: the unit is still
// settling after its re-enumeration.
inline constexpr std::uint32_t kHidLateArrivalPauseMs = 30000;

// What the updater knows of the unit's HID bootloader device. The window's HID path owns one
// for its whole life. The bus stands for the system's HID library: a record whose bus could not
// be bound finds nothing, ever.
struct HidBootDevice {
  explicit HidBootDevice(platform::HidBus* hidBus) : bus(hidBus) {}

  platform::HidBus* bus;
  bool bound = false;                         // BindSetupApi succeeded
  std::uint32_t attached = 0;                 // set by every successful search, never cleared
  std::uint32_t notificationsRegistered = 0;  // recorded only
  // Every bootloader the last search found (a bus that cannot be listed: 0), at most 255.
  std::uint8_t deviceCount = 0;
  // The last search picked the bootloader devicePath names: the only one, or among several
  // the one `wantedPort` or `comUsbPort` names.
  bool picked = false;
  // --hid PORTPATH: only the bootloader on this USB port is ever picked; "" for the search's
  // own choice.
  std::string wantedPort;
  // The USB port of the COM port the update began on ("" when none or not on USB): among
  // several bootloaders, the one on this port is the unit's.
  std::string comUsbPort;
  // The bootloader the handles were opened on: the update goes on with that device only.
  std::string openedPath;
  std::unique_ptr<platform::HidWriteHandle> writeHandle;  // null: invalid
  std::unique_ptr<platform::HidReadHandle> readHandle;    // null: invalid
  std::uint32_t writeOpenError = 0;
  std::uint32_t readOpenError = 0;
  std::uint32_t eraseStartTime = 0;  // milliseconds of the window's clock
  std::string devicePath;            // of the last device found; empty before the first
  std::array<MemoryRegion, kHidRegionCount> regions{};
  std::uint8_t bytesPerAddress = 0;
  std::vector<std::uint8_t> memoryImage;  // at most kHidMemoryImageLimit bytes

  // Set by the HID sequence once it has waited more than 600 ticks for the device.
  bool longWait = false;
  // When the device arrives after a long wait, the HID sequence must not exchange reports with
  // it before this instant (milliseconds of the window's clock; 0: no pause). The sequence's
  // ticks keep running meanwhile, so the window stays responsive and Quit still works.
  std::uint64_t resumeAtMs = 0;
};

// Binds the record to its bus: true when there is a bus and it can be listed.
bool BindSetupApi(HidBootDevice& device);

// Whether a hardware ID is the bootloader's: it holds VID_04D8&PID_003C, in any case.
bool IsHidBootloaderId(const std::string& hardwareId);

// Looks for the bootloaders (VID 04D8, PID 003C, in any case) among the listed interfaces and
// counts them all (deviceCount). One is picked: with `wantedPort` set, the one on that USB port
// (none when no bootloader is there); otherwise the only one, or among several the only one on
// `comUsbPort`. The pick becomes devicePath, sets attached and `picked`, and gives 1; no pick
// gives 0 (attached and devicePath stay as they were). Several bootloaders and no pick is the
// case of box 12: writing to any of them could update another unit than the operator's.
int FindHidBootloader(HidBootDevice& device);

// Opens the write handle, then the read handle, on devicePath. False when either fails; the
// error codes are kept and no handle stays open.
bool OpenHidHandles(HidBootDevice& device);

// The window's side of HID discovery: the binding and the change notifications at
// initialisation, and the searches on every arrival and removal. The HID update path owns one
// and calls Initialise from its own.
class HidDiscovery {
 public:
  explicit HidDiscovery(platform::HidBus* bus) : device_(bus) {}
  HidDiscovery(const HidDiscovery&) = delete;
  HidDiscovery& operator=(const HidDiscovery&) = delete;

  // Binds, registers for arrivals and removals, and runs one search whose result is not
  // reported. False when the binding failed: the window shows box 1 and nothing is registered.
  bool Initialise(CNvFirmwareUpdaterDlg& window);

  void OnDeviceChange(platform::HidDeviceEvent event);

  HidBootDevice& device() { return device_; }

 private:
  CNvFirmwareUpdaterDlg* window_ = nullptr;
  HidBootDevice device_;
  // The bus may outlive this object and keep its handler: the handler checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tervane
