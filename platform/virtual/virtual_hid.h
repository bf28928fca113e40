#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid_bus.h"
#include "platform/virtual/virtual_event_loop.h"

namespace tervane::platform {

// What sits behind a virtual HID device: a simulated unit. It hears each report the program
// writes at the instant it is written and answers through the sender it was given, like a
// VirtualSerialPeer.
class VirtualHidPeer {
 public:
  // A report that reaches the program's read handle `delayMs` after the instant of the call.
  using Sender = std::function<void(const HidReport& report, std::uint32_t delayMs)>;

  virtual ~VirtualHidPeer() = default;

  // Called when the device appears (and with an empty sender when it vanishes).
  virtual void SetSender(Sender sender) = 0;
  virtual void OnReport(const HidReport& report, std::uint64_t nowMs) = 0;
};

// HID devices in memory, on a VirtualEventLoop: each appears and vanishes at a chosen virtual
// instant, and each arrival or removal is posted on the loop to the registered handler. The
// listing is in order of arrival. Reports from a peer land at their scheduled instant and only
// while a read handle is open on the device (each open handle has its own queue on a real
// system, and nobody reads a closed one); a read waits in virtual time for a report or its
// time-out. Handles on a device that has vanished fail, even if a device comes back at the same
// path. Writes take no virtual time unless the device is told to stall them.
class VirtualHidBus final : public HidBus {
 public:
  explicit VirtualHidBus(VirtualEventLoop& loop) : loop_(loop), clock_(loop.virtualClock()) {}
  ~VirtualHidBus() override;
  VirtualHidBus(const VirtualHidBus&) = delete;
  VirtualHidBus& operator=(const VirtualHidBus&) = delete;

  // The device appears at `atMs` (an instant already past: at the next wait). The peer is not
  // owned and must outlive the device's presence. A device still present at the same path
  // vanishes first. `usbPort`: the physical USB port it is listed on.
  void AddDeviceAt(std::uint64_t atMs, std::string hardwareId, std::string path,
                   VirtualHidPeer* peer = nullptr, std::string usbPort = {});
  // The device at `path` vanishes at `atMs`.
  void RemoveDeviceAt(std::uint64_t atMs, std::string path);

  // Open errors for the next opens of `path` (0: the open succeeds).
  void SetOpenErrors(const std::string& path, std::uint32_t writeError, std::uint32_t readError);
  // Every write takes its whole time-out and is not taken, as on a unit that stopped listening.
  void SetStallWrites(const std::string& path, bool stall);
  void SetListFails(bool fails) { listFails_ = fails; }
  void SetRegistrationFails(bool fails) { registrationFails_ = fails; }

  bool IsPresent(const std::string& path) const;
  // Every report written to the device last present at `path`, in order.
  std::vector<HidReport> Written(const std::string& path) const;

  bool List(std::vector<HidInterface>& interfaces) override;
  std::unique_ptr<HidWriteHandle> OpenWrite(const std::string& path,
                                            std::uint32_t& systemError) override;
  std::unique_ptr<HidReadHandle> OpenRead(const std::string& path,
                                          std::uint32_t& systemError) override;
  bool RegisterForChanges(ChangeHandler handler) override;

  struct Device;

 private:
  void Arrive(const std::shared_ptr<Device>& device);
  void Vanish(const std::string& path);
  void Notify(HidDeviceEvent event);
  std::shared_ptr<Device> Present(const std::string& path) const;
  std::shared_ptr<Device> Last(const std::string& path) const;
  // The present device at `path` when an open for writing or reading may succeed, else null.
  std::shared_ptr<Device> OpenDevice(const std::string& path, bool forWriting,
                                     std::uint32_t& systemError);

  // What tests asked of a path, kept by path so it also holds for a device still to come.
  struct OpenSettings {
    std::uint32_t writeError = kHidOpenOk;
    std::uint32_t readError = kHidOpenOk;
    bool stallWrites = false;
  };

  VirtualEventLoop& loop_;
  VirtualClock& clock_;
  // Every device ever added, in order of arrival; vanished ones stay for what they recorded.
  std::vector<std::shared_ptr<Device>> devices_;
  std::map<std::string, OpenSettings> openSettings_;
  ChangeHandler handler_;
  // Dies with the bus: posted notifications and scheduled arrivals check it before they act.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool listFails_ = false;
  bool registrationFails_ = false;
};

}  // namespace tervane::platform
