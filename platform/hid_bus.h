#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tervane::platform {

// One report as the updater moves it: byte 0 is the report ID (always 0 for the bootloader's
// unnumbered reports), bytes 1 to 64 the device's 64-byte report.
inline constexpr std::size_t kHidReportSize = 65;
using HidReport = std::array<std::uint8_t, kHidReportSize>;

// A HID interface that is present: its first hardware ID (e.g. "HID\VID_04D8&PID_003C"), the
// path that opens it, and the physical USB port it hangs on, as the system names that port
// (sysfs: the USB device's folder name, e.g. "1-1.2"; Windows: the USB device's location path),
// "" when not known. A unit's serial port and its later bootloader share that port.
struct HidInterface {
  std::string hardwareId;
  std::string path;
  std::string usbPort = {};

  bool operator==(const HidInterface&) const = default;
};

// The system error codes an open reports, with the Windows values the updater records.
enum HidOpenError : std::uint32_t {
  kHidOpenOk = 0,
  kHidErrorFileNotFound = 2,  // ERROR_FILE_NOT_FOUND: no such device (any more)
  kHidErrorAccessDenied = 5,  // ERROR_ACCESS_DENIED: not allowed to open the node
  kHidErrorGenFailure = 31,   // ERROR_GEN_FAILURE: anything else
};

// How one report transfer ended.
enum class HidTransfer { kDone, kTimedOut, kFailed };

// Device-change event types, with their WM_DEVICECHANGE values.
enum class HidDeviceEvent : std::uint32_t { kArrival = 0x8000, kRemoveComplete = 0x8004 };

// A handle opened for writing only. Closing is destruction.
class HidWriteHandle {
 public:
  virtual ~HidWriteHandle() = default;
  // Sends one whole report (ID byte first); kTimedOut when the device has not taken it within
  // `timeoutMs`, kFailed when the device is gone or refused it.
  virtual HidTransfer Write(const HidReport& report, std::uint32_t timeoutMs) = 0;
};

// A handle opened for reading only. Closing is destruction.
class HidReadHandle {
 public:
  virtual ~HidReadHandle() = default;
  // Waits up to `timeoutMs` for the device's next report; `report` gets it with the ID byte in
  // front (kDone). kTimedOut when none came, kFailed when the device is gone.
  virtual HidTransfer Read(HidReport& report, std::uint32_t timeoutMs) = 0;
};

// The machine's HID interfaces, and word of devices coming and going.
class HidBus {
 public:
  using ChangeHandler = std::function<void(HidDeviceEvent event)>;

  virtual ~HidBus() = default;

  // The interfaces present, in enumeration order. False when the bus cannot be read (then
  // `interfaces` is left empty).
  virtual bool List(std::vector<HidInterface>& interfaces) = 0;

  // Each open returns the handle, or null with `systemError` set to a non-zero HidOpenError
  // value; `systemError` is 0 on success.
  virtual std::unique_ptr<HidWriteHandle> OpenWrite(const std::string& path,
                                                    std::uint32_t& systemError) = 0;
  virtual std::unique_ptr<HidReadHandle> OpenRead(const std::string& path,
                                                  std::uint32_t& systemError) = 0;

  // From now on `handler` hears of every arrival and removal, on the event loop's thread
  // between its other events (one call per device; a later registration replaces the handler).
  // False when the bus cannot report changes; the bus then works on, unannounced.
  virtual bool RegisterForChanges(ChangeHandler handler) = 0;
};

}  // namespace tervane::platform
