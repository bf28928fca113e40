#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "qvledutil/qvledutil.h"

namespace tervane::setup {

// The device utility library's ten exports, bound by name once the library has loaded.
struct DeviceLibraryExports {
  QvFindDeviceFn FindDevice = nullptr;
  QvFindQ6TDeviceTypeFn FindQ6TDeviceType = nullptr;
  QvGetDeviceCOMPortFn GetDeviceCOMPort = nullptr;
  QvConnectToDeviceFn ConnectToDevice = nullptr;
  QvDeviceConnectedFn DeviceConnected = nullptr;
  QvWriteToDeviceFn WriteToDevice = nullptr;
  QvDataReceivedFromDeviceFn DataReceivedFromDevice = nullptr;
  QvReadFromDeviceFn ReadFromDevice = nullptr;
  QvDisConnectFromDeviceFn DisConnectFromDevice = nullptr;
  QvResetDeviceCOMPortFn ResetDeviceCOMPort = nullptr;

  // True when every export that the assistant calls was found.
  bool Complete() const;
};

// Binds the exports of a loaded library; a missing export stays null.
DeviceLibraryExports BindDeviceLibrary(platform::DynamicLibrary& library);

}  // namespace tervane::setup
