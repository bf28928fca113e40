#include "platform/win32/win32_hid_bus.h"

// clang-format off
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/win32/wide_text.h"

namespace tervane::platform {
namespace {

// GUID_DEVINTERFACE_HID, for the enumeration and the notification filter alike.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

constexpr DWORD kMaxInterfaces = 10000000;

std::uint32_t OpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return kHidErrorFileNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return kHidErrorAccessDenied;
    default:
      return kHidErrorGenFailure;
  }
}

// One handle on the device and the event its transfers wait on.
class OverlappedHandle {
 public:
  OverlappedHandle(HANDLE file, HANDLE event) : file_(file), event_(event) {}
  ~OverlappedHandle() {
    CloseHandle(file_);
    CloseHandle(event_);
  }
  OverlappedHandle(const OverlappedHandle&) = delete;
  OverlappedHandle& operator=(const OverlappedHandle&) = delete;

  // One ReadFile or WriteFile of `size` bytes that ends by `timeoutMs`; `moved` gets the bytes
  // moved when it is done.
  HidTransfer Transfer(bool write, std::uint8_t* data, DWORD size, std::uint32_t timeoutMs,
                       DWORD& moved) {
    OVERLAPPED request{};
    request.hEvent = event_;
    ResetEvent(event_);
    moved = 0;
    const BOOL started = write ? WriteFile(file_, data, size, nullptr, &request)
                               : ReadFile(file_, data, size, nullptr, &request);
    if (!started && GetLastError() != ERROR_IO_PENDING) return HidTransfer::kFailed;
    bool timedOut = false;
    if (!started) {
      const DWORD waited = WaitForSingleObject(event_, timeoutMs);
      if (waited != WAIT_OBJECT_0) {
        timedOut = waited == WAIT_TIMEOUT;
        CancelIoEx(file_, &request);
      }
    }
    // Waits for a cancelled transfer to let go of `request` and `data`; one that finished
    // before the cancel took hold counts as done.
    if (GetOverlappedResult(file_, &request, &moved, TRUE)) return HidTransfer::kDone;
    return timedOut && GetLastError() == ERROR_OPERATION_ABORTED ? HidTransfer::kTimedOut
                                                                 : HidTransfer::kFailed;
  }

 private:
  HANDLE file_;
  HANDLE event_;
};

// The handle for `access`, or null with `systemError` set.
std::unique_ptr<OverlappedHandle> OpenOverlapped(const std::string& path, DWORD access,
                                                 std::uint32_t& systemError) {
  const HANDLE file =
      CreateFileW(wide::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    systemError = OpenError(GetLastError());
    return nullptr;
  }
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    systemError = OpenError(GetLastError());
    CloseHandle(file);
    return nullptr;
  }
  systemError = kHidOpenOk;
  return std::make_unique<OverlappedHandle>(file, event);
}

class Win32HidWriter final : public HidWriteHandle {
 public:
  explicit Win32HidWriter(std::unique_ptr<OverlappedHandle> handle) : handle_(std::move(handle)) {}

  // The whole report goes in one WriteFile: the driver takes a remainder as a report of its own.
  HidTransfer Write(const HidReport& report, std::uint32_t timeoutMs) override {
    HidReport copy = report;
    DWORD written = 0;
    const HidTransfer result =
        handle_->Transfer(true, copy.data(), static_cast<DWORD>(copy.size()), timeoutMs, written);
    if (result == HidTransfer::kDone && written != copy.size()) return HidTransfer::kFailed;
    return result;
  }

 private:
  std::unique_ptr<OverlappedHandle> handle_;
};

class Win32HidReader final : public HidReadHandle {
 public:
  explicit Win32HidReader(std::unique_ptr<OverlappedHandle> handle) : handle_(std::move(handle)) {}

  // Windows gives the report with its ID byte in front, as the updater keeps it.
  HidTransfer Read(HidReport& report, std::uint32_t timeoutMs) override {
    HidReport incoming{};
    DWORD read = 0;
    const HidTransfer result = handle_->Transfer(
        false, incoming.data(), static_cast<DWORD>(incoming.size()), timeoutMs, read);
    if (result != HidTransfer::kDone) return result;
    // Nothing read is a device that has gone; a shorter report leaves the rest 0.
    if (read == 0) return HidTransfer::kFailed;
    report = incoming;
    return HidTransfer::kDone;
  }

 private:
  std::unique_ptr<OverlappedHandle> handle_;
};

}  // namespace

// The six entry points, in the order they are bound.
struct Win32HidBus::SetupApi {
  using GetClassDevsW = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
  using EnumDeviceInterfaces = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                             PSP_DEVICE_INTERFACE_DATA);
  using DestroyDeviceInfoList = BOOL(WINAPI*)(HDEVINFO);
  using GetDeviceRegistryPropertyW = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE,
                                                   DWORD, PDWORD);
  using EnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
  using GetDeviceInterfaceDetailW = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD, PDWORD,
                                                  PSP_DEVINFO_DATA);

  HMODULE library = nullptr;
  GetClassDevsW getClassDevs = nullptr;
  EnumDeviceInterfaces enumDeviceInterfaces = nullptr;
  DestroyDeviceInfoList destroyDeviceInfoList = nullptr;
  GetDeviceRegistryPropertyW getDeviceRegistryProperty = nullptr;
  EnumDeviceInfo enumDeviceInfo = nullptr;
  GetDeviceInterfaceDetailW getDeviceInterfaceDetail = nullptr;

  ~SetupApi() {
    if (library != nullptr) FreeLibrary(library);
  }

  template <typename Function>
  bool Bind(Function& function, const char* name) {
    // GetProcAddress's FARPROC is cast through void* to the entry point's own type.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
  }

  // The first string of the device's hardware ID list; false when it cannot be read.
  bool HardwareId(HDEVINFO set, SP_DEVINFO_DATA& device, std::string& id) const {
    DWORD size = 0;
    getDeviceRegistryProperty(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size);
    if (size == 0) return false;
    // Two zero characters past the end, so the first string ends inside the buffer whatever
    // the device's entry holds.
    std::vector<wchar_t> list(size / sizeof(wchar_t) + 3, L'\0');
    if (!getDeviceRegistryProperty(set, &device, SPDRP_HARDWAREID, nullptr,
                                   reinterpret_cast<PBYTE>(list.data()), size, nullptr)) {
      return false;
    }
    id = wide::Narrow(list.data());
    return true;
  }

  // The interface's device path; false when it cannot be read.
  bool DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& deviceInterface,
                  std::string& path) const {
    DWORD size = 0;
    getDeviceInterfaceDetail(set, &deviceInterface, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
    // DWORD-aligned, with a zero character past the end.
    std::vector<DWORD> buffer(size / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!getDeviceInterfaceDetail(set, &deviceInterface, detail, size, nullptr, nullptr))
      return false;
    path = wide::Narrow(detail->DevicePath);
    return true;
  }
};

struct HidNotificationWindow {
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wParam, lParam);
    DefWindowProcW(window, message, wParam, lParam);
    auto* bus = reinterpret_cast<Win32HidBus*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (bus != nullptr && wParam == DBT_DEVICEARRIVAL) {
      bus->Announce(HidDeviceEvent::kArrival);
    } else if (bus != nullptr && wParam == DBT_DEVICEREMOVECOMPLETE) {
      bus->Announce(HidDeviceEvent::kRemoveComplete);
    }
    return TRUE;
  }

  static bool RegisterClassOnce() {
    static const bool registered = [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = Procedure;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.lpszClassName = Win32HidBus::kNotificationWindowClass;
      return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
  }
};

Win32HidBus::Win32HidBus(Win32EventLoop& loop, const std::string& library) : loop_(loop) {
  auto api = std::make_unique<SetupApi>();
  api->library = LoadLibraryW(wide::Widen(library).c_str());
  if (api->library == nullptr) return;
  // A library without one of them is let go again (its destructor), as if it had not loaded.
  if (api->Bind(api->getClassDevs, "SetupDiGetClassDevsW") &&
      api->Bind(api->enumDeviceInterfaces, "SetupDiEnumDeviceInterfaces") &&
      api->Bind(api->destroyDeviceInfoList, "SetupDiDestroyDeviceInfoList") &&
      api->Bind(api->getDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW") &&
      api->Bind(api->enumDeviceInfo, "SetupDiEnumDeviceInfo") &&
      api->Bind(api->getDeviceInterfaceDetail, "SetupDiGetDeviceInterfaceDetailW")) {
    api_ = std::move(api);
  }
}

Win32HidBus::~Win32HidBus() {
  if (notification_ != nullptr) UnregisterDeviceNotification(notification_);
  if (window_ != nullptr) DestroyWindow(static_cast<HWND>(window_));
}

bool Win32HidBus::List(std::vector<HidInterface>& interfaces) {
  interfaces.clear();
  if (!api_) return false;
  const HDEVINFO set = api_->getClassDevs(&kHidInterfaceClass, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // A set that cannot be had lists nothing, as a search that fails finds nothing.
  if (set == INVALID_HANDLE_VALUE) return true;
  for (DWORD index = 0; index < kMaxInterfaces; ++index) {
    SP_DEVICE_INTERFACE_DATA deviceInterface{};
    deviceInterface.cbSize = sizeof deviceInterface;
    // Fails with ERROR_NO_MORE_ITEMS after the last one.
    if (!api_->enumDeviceInterfaces(set, nullptr, &kHidInterfaceClass, index, &deviceInterface))
      break;
    // The device information element of the same index owns the interface: a HID device has
    // one interface of the HID class.
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    HidInterface listed;
    if (!api_->enumDeviceInfo(set, index, &device) ||
        !api_->HardwareId(set, device, listed.hardwareId) ||
        !api_->DevicePath(set, deviceInterface, listed.path)) {
      break;
    }
    interfaces.push_back(std::move(listed));
  }
  api_->destroyDeviceInfoList(set);
  return true;
}

std::unique_ptr<HidWriteHandle> Win32HidBus::OpenWrite(const std::string& path,
                                                       std::uint32_t& systemError) {
  std::unique_ptr<OverlappedHandle> handle = OpenOverlapped(path, GENERIC_WRITE, systemError);
  if (!handle) return nullptr;
  return std::make_unique<Win32HidWriter>(std::move(handle));
}

std::unique_ptr<HidReadHandle> Win32HidBus::OpenRead(const std::string& path,
                                                     std::uint32_t& systemError) {
  std::unique_ptr<OverlappedHandle> handle = OpenOverlapped(path, GENERIC_READ, systemError);
  if (!handle) return nullptr;
  return std::make_unique<Win32HidReader>(std::move(handle));
}

bool Win32HidBus::RegisterForChanges(ChangeHandler handler) {
  if (!handler) return false;
  handler_ = std::move(handler);
  if (window_ != nullptr) return notification_ != nullptr;
  if (!HidNotificationWindow::RegisterClassOnce()) return false;
  window_ = CreateWindowExW(0, kNotificationWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return false;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kHidInterfaceClass;
  notification_ =
      RegisterDeviceNotificationW(static_cast<HWND>(window_), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return notification_ != nullptr;
}

void Win32HidBus::Announce(HidDeviceEvent event) {
  if (!handler_) return;
  // The handler may register another one in its place.
  const ChangeHandler handler = handler_;
  handler(event);
}

}  // namespace tervane::platform
