/*
 * Fills a table of function pointers by looking up each export's name in a loaded library; the
 * pointers can be used only while that library stays loaded.
 */
#include "setup/device_library.h"

namespace tervane::setup {

namespace {

// Fn is deduced from the table's member and decides the cast, so the member's declaration must
// match the exported function's real signature.
template <typename Fn>
void Bind(platform::DynamicLibrary& library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(library.Symbol(name));
}

}  // namespace

// ResetDeviceCOMPort is bound but not required here, so a table without it is complete and its
// pointer needs its own test before use.
bool DeviceLibraryExports::Complete() const {
  return FindDevice && FindQ6TDeviceType && GetDeviceCOMPort && ConnectToDevice &&
         DeviceConnected && WriteToDevice && DataReceivedFromDevice && ReadFromDevice &&
         DisConnectFromDevice;
}

DeviceLibraryExports BindDeviceLibrary(platform::DynamicLibrary& library) {
  DeviceLibraryExports exports;
  Bind(library, "FindDevice", exports.FindDevice);
  Bind(library, "FindQ6TDeviceType", exports.FindQ6TDeviceType);
  Bind(library, "GetDeviceCOMPort", exports.GetDeviceCOMPort);
  Bind(library, "ConnectToDevice", exports.ConnectToDevice);
  Bind(library, "DeviceConnected", exports.DeviceConnected);
  Bind(library, "WriteToDevice", exports.WriteToDevice);
  Bind(library, "DataReceivedFromDevice", exports.DataReceivedFromDevice);
  Bind(library, "ReadFromDevice", exports.ReadFromDevice);
  Bind(library, "DisConnectFromDevice", exports.DisConnectFromDevice);
  Bind(library, "ResetDeviceCOMPort", exports.ResetDeviceCOMPort);
  return exports;
}

}  // namespace tervane::setup
