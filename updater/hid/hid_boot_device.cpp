#include "updater/hid/hid_boot_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "updater/core/update_window.h"

namespace tervane {
namespace {

constexpr char kVendorId[] = "04d8";
constexpr char kProductId[] = "003c";

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string SearchKey() {
  char key[32];
  std::snprintf(key, sizeof key, "VID_%s&PID_%s", kVendorId, kProductId);
  return UpperCase(key);
}

}  // namespace

bool BindSetupApi(HidBootDevice& device) {
  std::vector<platform::HidInterface> listed;
  device.bound = device.bus != nullptr && device.bus->List(listed);
  return device.bound;
}

bool IsHidBootloaderId(const std::string& hardwareId) {
  return UpperCase(hardwareId).find(SearchKey()) != std::string::npos;
}

int FindHidBootloader(HidBootDevice& device) {
  std::vector<platform::HidInterface> listed;
  if (device.bound && device.bus->List(listed)) {
    for (const platform::HidInterface& candidate : listed) {
      if (!IsHidBootloaderId(candidate.hardwareId)) continue;
      // Only the first bootloader counts: a second one never raises the count above 1.
      device.devicePath = candidate.path;
      device.attached = 1;
      device.deviceCount = 1;
      return 1;
    }
  }
  device.deviceCount = 0;
  return 0;
}

bool OpenHidHandles(HidBootDevice& device) {
  device.writeHandle.reset();
  device.readHandle.reset();
  device.writeHandle = device.bus->OpenWrite(device.devicePath, device.writeOpenError);
  if (device.writeOpenError != platform::kHidOpenOk) return false;
  device.readHandle = device.bus->OpenRead(device.devicePath, device.readOpenError);
  if (device.readOpenError != platform::kHidOpenOk) {
    device.writeHandle.reset();
    return false;
  }
  return true;
}

bool HidDiscovery::Initialise(CNvFirmwareUpdaterDlg& window) {
  window_ = &window;
  if (!BindSetupApi(device_)) return false;
  const std::weak_ptr<bool> alive = alive_;
  device_.notificationsRegistered =
      device_.bus->RegisterForChanges([this, alive](platform::HidDeviceEvent event) {
        if (!alive.expired()) OnDeviceChange(event);
      });
  // No path is active yet: whatever this finds is only recorded.
  FindHidBootloader(device_);
  return true;
}

void HidDiscovery::OnDeviceChange(platform::HidDeviceEvent event) {
  switch (event) {
    case platform::HidDeviceEvent::kArrival:
      if (FindHidBootloader(device_) == 1 && window_ != nullptr && window_->hidPath) {
        window_->catalogue.LogMessage(LogCode::kHidDeviceDetected);
        // The unit needs its settling time after a late arrival, but sleeping here would
        // freeze the window: the sequence waits out the pause on its own ticks instead.
        if (device_.longWait)
          device_.resumeAtMs = window_->clock().NowMs() + kHidLateArrivalPauseMs;
      }
      break;
    case platform::HidDeviceEvent::kRemoveComplete:
      // The sequence sees the removal through deviceCount and reports it itself.
      FindHidBootloader(device_);
      break;
  }
}

}  // namespace tervane
