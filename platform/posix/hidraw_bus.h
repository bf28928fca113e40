#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/hid_bus.h"

namespace tervane::platform {

// Where the hidraw back-end looks: the sysfs class folder that lists the devices
// (TERVANE_HID_SYSFS, default /sys/class/hidraw) and the folder of their nodes
// (TERVANE_HID_DEV, default /dev).
struct HidrawRoots {
  std::string sysfs = "/sys/class/hidraw";
  std::string dev = "/dev";

  static HidrawRoots FromEnvironment();
};

// The hardware ID Windows would give the device whose sysfs uevent text is `uevent`, formed from
// its line "HID_ID=<bus>:<vendor>:<product>" (hex fields) as "HID\VID_xxxx&PID_xxxx", four upper
// case hex digits each. False when there is no such line or it is malformed.
bool HidHardwareIdFromUevent(const std::string& uevent, std::string& hardwareId);

// HID interfaces through hidraw. Every sysfs entry hidraw<N> is a device (a link to its device
// folder, or a folder), its hardware ID read from hidraw<N>/device/uevent; entries without a
// readable, well-formed uevent are skipped. Devices are listed by N ascending, each with the path
// <dev>/hidraw<N>, which is what opens it (whatever kind of file it is).
//
// Reports: hidraw takes an unnumbered report as all 65 bytes, the 0 report ID first, and gives
// one back as its 64 bytes without the ID, so a read puts the 0 back in front. Handles are
// non-blocking and wait in poll(), which is how every transfer keeps its time-out.
//
// Open errors: ENOENT, ENOTDIR, ENODEV and ENXIO (no such device, or gone) give
// kHidErrorFileNotFound; EACCES, EPERM and EROFS give kHidErrorAccessDenied; anything else
// kHidErrorGenFailure.
//
// Changes: sysfs sends no inotify events when devices come and go, so the listing is rescanned
// on a loop timer every kRescanPeriodMs while a handler is registered, and each device that
// appeared or vanished since the last scan is announced. That holds for any roots, keeps an
// arrival or removal within half a second, and costs a folder read four times a second.
class HidrawBus final : public HidBus {
 public:
  static constexpr std::uint32_t kRescanPeriodMs = 250;
  // The loop timer the rescan runs on; no other timer of the program may use this id.
  static constexpr EventLoop::TimerId kRescanTimerId = 0x48494400;

  explicit HidrawBus(EventLoop& loop, HidrawRoots roots = HidrawRoots::FromEnvironment())
      : loop_(loop), roots_(std::move(roots)) {}
  ~HidrawBus() override;
  HidrawBus(const HidrawBus&) = delete;
  HidrawBus& operator=(const HidrawBus&) = delete;

  bool List(std::vector<HidInterface>& interfaces) override;
  std::unique_ptr<HidWriteHandle> OpenWrite(const std::string& path,
                                            std::uint32_t& systemError) override;
  std::unique_ptr<HidReadHandle> OpenRead(const std::string& path,
                                          std::uint32_t& systemError) override;
  bool RegisterForChanges(ChangeHandler handler) override;

 private:
  void Rescan();

  EventLoop& loop_;
  HidrawRoots roots_;
  ChangeHandler handler_;
  // The listing of the last scan (empty when the bus could not be read).
  std::vector<HidInterface> seen_;
};

}  // namespace tervane::platform
