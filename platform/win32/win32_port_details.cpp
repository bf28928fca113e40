/*
 * Builds the list of COM ports in two passes. The serial port map first gives the rows, number and
 * device path, and it alone decides which ports appear. Then the present devices of the Ports
 * class are walked through a library bound at run time, and each device's details are written into
 * the rows with the same COM number. Only a failure of the first pass fails the call; the second
 * just leaves fields empty. The device set has to be destroyed while the library is still loaded.
 */
#include "platform/win32/win32_port_details.h"

#include <windows.h>
// After windows.h, which they need.
#include <setupapi.h>

#include <cctype>
#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_serial.h"

namespace tervane::platform {
namespace {

using wide::Widen;
using wide::Narrow;

// GUID_DEVCLASS_PORTS: the setup class of COM and LPT ports.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// No machine has more port devices than this; the walk stops there whatever the library says.
constexpr DWORD kMaxDevices = 1024;

// Owns the loaded library together with the entry points taken from it. Binding is all or nothing,
// so a caller tests library once after construction and then calls through the pointers without
// testing each of them.
struct PortsApi {
  using GetClassDevsW = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
  using EnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
  using GetDeviceRegistryPropertyW = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE,
                                                   DWORD, PDWORD);
  using OpenDevRegKey = HKEY(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM);
  using DestroyDeviceInfoList = BOOL(WINAPI*)(HDEVINFO);

  // Null after construction means that none of the pointers below may be called, even if some of
  // them were bound.
  HMODULE library = nullptr;
  GetClassDevsW getClassDevs = nullptr;
  EnumDeviceInfo enumDeviceInfo = nullptr;
  GetDeviceRegistryPropertyW getDeviceRegistryProperty = nullptr;
  OpenDevRegKey openDevRegKey = nullptr;
  DestroyDeviceInfoList destroyDeviceInfoList = nullptr;

  explicit PortsApi(const std::string& name) {
    library = LoadLibraryW(Widen(name).c_str());
    if (library == nullptr) return;
    // The chain stops at the first entry point that is missing, which leaves the later pointers
    // null.
    if (!Bind(getClassDevs, "SetupDiGetClassDevsW") ||
        !Bind(enumDeviceInfo, "SetupDiEnumDeviceInfo") ||
        !Bind(getDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW") ||
        !Bind(openDevRegKey, "SetupDiOpenDevRegKey") ||
        !Bind(destroyDeviceInfoList, "SetupDiDestroyDeviceInfoList")) {
      // The destructor still runs for this object, so the handle is cleared here to keep it from
      // being freed twice.
      FreeLibrary(library);
      library = nullptr;
    }
  }
  ~PortsApi() {
    if (library != nullptr) FreeLibrary(library);
  }
  // A copy would free the same library handle a second time.
  PortsApi(const PortsApi&) = delete;
  PortsApi& operator=(const PortsApi&) = delete;

  // Function is deduced from the member passed in, so the cast follows that member's declaration.
  template <typename Function>
  bool Bind(Function& function, const char* name) {
    // GetProcAddress's FARPROC is cast through void* to the entry point's own type.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
  }

  // A string property (the first string of a list); "" when it cannot be read.
  std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) const {
    DWORD size = 0;
    // The first call has no buffer and only asks for the size, in bytes; the second one below
    // fetches the text.
    getDeviceRegistryProperty(set, &device, property, nullptr, nullptr, 0, &size);
    if (size == 0) return {};
    // Zero characters past the end, so the text ends inside the buffer whatever the entry holds.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
    if (!getDeviceRegistryProperty(set, &device, property, nullptr,
                                   reinterpret_cast<PBYTE>(text.data()), size, nullptr)) {
      return {};
    }
    return Narrow(text.data());
  }

  // The device's PortName ("COM5"); "" when it has none.
  std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) const {
    const HKEY key = openDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    // SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, not as null.
    if (key == INVALID_HANDLE_VALUE || key == nullptr) return {};
    wchar_t name[64] = {};
    // One character is held back from the 128 bytes: at most 126 are written, and the zeroed last
    // character ends the name even if the stored value has no NUL.
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return {};
    return Narrow(name);
  }
};

}  // namespace

std::string HardwareIdField(const std::string& hardwareId, const std::string& key) {
  std::string upper;
  // Only the hardware ID is folded to upper case, so key has to be given in upper case.
  for (const char ch : hardwareId)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::size_t at = upper.find(key);
  // In "USB\VID_0403&PID_6001" the key "VID_" is found at 4, and 4 + 4 + 4 = 12 fits in the 21
  // characters, so the field is "0403". Only the first occurrence of the key is tried.
  if (at == std::string::npos || at + key.size() + 4 > upper.size()) return {};
  const std::string field = upper.substr(at + key.size(), 4);
  for (const char ch : field) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return {};
  }
  return field;
}

bool ListComPortDetails(std::vector<ComPortDetails>& ports, const std::string& library) {
  ports.clear();
  std::vector<ComPortEntry> entries;
  Win32SerialPorts serialPorts;
  if (!serialPorts.List(entries)) return false;
  for (const ComPortEntry& entry : entries) {
    ComPortDetails details;
    details.number = entry.number;
    details.device = entry.devicePath;
    ports.push_back(std::move(details));
  }

  const PortsApi api(library);
  // From here on a failure still returns true, with the rows from the map as they are.
  if (api.library == nullptr) return true;
  const HDEVINFO set = api.getClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return true;
  for (DWORD index = 0; index < kMaxDevices; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!api.enumDeviceInfo(set, index, &device)) break;
    const int number = ParseComName(api.PortName(set, device));
    if (number == 0) continue;
    // The loop does not stop at a match, so rows that share a number all get the details. A device
    // whose number has no row is dropped.
    for (ComPortDetails& port : ports) {
      if (port.number != number) continue;
      port.friendlyName = api.Property(set, device, SPDRP_FRIENDLYNAME);
      const std::string hardwareId = api.Property(set, device, SPDRP_HARDWAREID);
      port.usbVendorId = HardwareIdField(hardwareId, "VID_");
      // A product ID is kept only beside a vendor ID.
      port.usbProductId = port.usbVendorId.empty() ? "" : HardwareIdField(hardwareId, "PID_");
    }
  }
  // api was declared before the set was opened and is destroyed at return, so the library is still
  // loaded for this call.
  api.destroyDeviceInfoList(set);
  return true;
}

}  // namespace tervane::platform
