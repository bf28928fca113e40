/*
 * Finds the unit's USB HID bootloader, decides which of several may be used, and opens it for
 * writing and reading. `HidDiscovery::Initialise` binds the bus, registers for changes and
 * searches once; each later arrival or removal searches again through `FindHidBootloader`. The
 * results are kept in one `HidBootDevice`, where `OpenHidHandles` takes the `devicePath` of the
 * last pick, so a search must have succeeded before it is called.
 */
#include "updater/hid/hid_boot_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "updater/window/update_window.h"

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
  // These pointers lead into `listed`, which must not change while they are in use.
  std::vector<const platform::HidInterface*> bootloaders;
  if (device.bound && device.bus->List(listed)) {
    for (const platform::HidInterface& candidate : listed) {
      if (IsHidBootloaderId(candidate.hardwareId)) bootloaders.push_back(&candidate);
    }
  }
  // Without the cap, 256 devices would be stored as 0 and look like none.
  device.deviceCount = static_cast<std::uint8_t>(std::min<std::size_t>(bootloaders.size(), 255));
  const auto onPort = [&bootloaders](const std::string& port) {
    const platform::HidInterface* found = nullptr;
    for (const platform::HidInterface* candidate : bootloaders) {
      if (candidate->usbPort != port) continue;
      // Two bootloaders reported on the same port cannot be told apart, so neither is picked.
      if (found != nullptr) return static_cast<const platform::HidInterface*>(nullptr);
      found = candidate;
    }
    return found;
  };
  const platform::HidInterface* pick = nullptr;
  // The order is the priority: an opened device beats the requested port, and that beats the
  // search's own choice. A rule that applies but finds nothing does not fall through to the next,
  // so a missing `wantedPort` gives no pick even if a single bootloader is attached elsewhere.
  if (!device.openedPath.empty()) {
    // Once its handles are open the update stays with that device: another bootloader coming
    // or going never takes its place.
    for (const platform::HidInterface* candidate : bootloaders) {
      if (candidate->path == device.openedPath) pick = candidate;
    }
  } else if (!device.wantedPort.empty()) {
    pick = onPort(device.wantedPort);
  } else if (bootloaders.size() == 1) {
    pick = bootloaders.front();
  } else if (bootloaders.size() > 1 && !device.comUsbPort.empty()) {
    pick = onPort(device.comUsbPort);
  }
  device.picked = pick != nullptr;
  if (pick == nullptr) return 0;
  device.devicePath = pick->path;
  device.attached = 1;
  return 1;
}

bool OpenHidHandles(HidBootDevice& device) {
  device.writeHandle.reset();
  device.readHandle.reset();
  device.openedPath = device.devicePath;
  device.writeHandle = device.bus->OpenWrite(device.devicePath, device.writeOpenError);
  if (device.writeOpenError != platform::kHidOpenOk) return false;
  device.readHandle = device.bus->OpenRead(device.devicePath, device.readOpenError);
  if (device.readOpenError != platform::kHidOpenOk) {
    // The caller gets both handles or neither, so the write handle that did open is given up.
    device.writeHandle.reset();
    return false;
  }
  return true;
}

bool HidDiscovery::Initialise(CNvFirmwareUpdaterDlg& window) {
  window_ = &window;
  if (!BindSetupApi(device_)) return false;
  // The handler holds a weak reference because a shared one would keep the flag alive, and the
  // check could never see that this object is gone.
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
      if (FindHidBootloader(device_) == 1 && window_ != nullptr &&
          window_->activePath == ActivePath::kHid) {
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
