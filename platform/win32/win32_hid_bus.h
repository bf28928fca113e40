#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid_bus.h"
#include "platform/win32/win32_event_loop.h"

namespace tervane::platform {

// HID interfaces through the device-installation library, bound at run time so that the
// updater starts where it cannot be loaded: the library and its six SetupDi entry points are
// bound once, at construction; without them every listing fails (the window's "Failed to Load
// setupapi.dll!").
//
// Listing: the present interfaces of the HID class (GUID_DEVINTERFACE_HID), in enumeration
// order, each with the first hardware ID of the device information element of the same index
// and its interface path. A call that fails for one interface ends the listing there, with the
// interfaces before it: a search for the first match finds what it would have found by
// enumerating itself.
//
// Handles are opened for overlapped I/O, so that every transfer keeps its time-out: a transfer
// that has not finished by then is cancelled (CancelIoEx) and reported as timed out. Open
// errors: no such device or path gives kHidErrorFileNotFound, access denied or a sharing
// violation kHidErrorAccessDenied, anything else kHidErrorGenFailure.
//
// Changes: a message-only window on the loop's thread registers for the HID class's device
// notifications; its WM_DEVICECHANGE with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE calls
// the handler from the window procedure, that is, from the loop's (or a modal box's) dispatch.
class Win32HidBus final : public HidBus {
 public:
  // The window class of the message-only window that hears of devices coming and going.
  static constexpr wchar_t kNotificationWindowClass[] = L"TervaneHidDeviceChanges";

  // `library` is the device-installation library's file name.
  explicit Win32HidBus(Win32EventLoop& loop, const std::string& library = "setupapi.dll");
  ~Win32HidBus() override;
  Win32HidBus(const Win32HidBus&) = delete;
  Win32HidBus& operator=(const Win32HidBus&) = delete;

  // Whether the library and all six entry points were found.
  bool bound() const { return api_ != nullptr; }

  bool List(std::vector<HidInterface>& interfaces) override;
  std::unique_ptr<HidWriteHandle> OpenWrite(const std::string& path,
                                            std::uint32_t& systemError) override;
  std::unique_ptr<HidReadHandle> OpenRead(const std::string& path,
                                          std::uint32_t& systemError) override;
  bool RegisterForChanges(ChangeHandler handler) override;

 private:
  struct SetupApi;
  friend struct HidNotificationWindow;

  void Announce(HidDeviceEvent event);

  // The notification window lives on this loop's thread, whose dispatch runs its procedure.
  Win32EventLoop& loop_;
  std::unique_ptr<SetupApi> api_;
  ChangeHandler handler_;
  void* window_ = nullptr;        // HWND
  void* notification_ = nullptr;  // HDEVNOTIFY
};

}  // namespace tervane::platform
