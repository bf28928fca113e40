/*
 * Simulates HID devices that come and go on a bus in virtual time. Arrivals and removals are
 * scheduled on the clock, change devices_ when their instant comes, and are announced through a
 * call posted to the loop. A written report goes straight to the device's peer, whose answers
 * travel back through its sender: scheduled on the clock, queued in the device's input, and picked
 * up by a reader whose wait runs the clock. Device records are shared by the bus and the open
 * handles, so a handle stays usable after a removal and reports failure.
 */
#include "platform/virtual/virtual_hid.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace tervane::platform {

// One arrival of a device. A record stays in devices_ after removal with `present` false, so its
// `written` reports can still be read; a device added again on the same path gets a fresh record
// with an empty list.
struct VirtualHidBus::Device {
  std::string hardwareId;
  std::string path;
  std::string usbPort;
  VirtualHidPeer* peer = nullptr;
  bool present = true;
  int readersOpen = 0;
  bool stallWrites = false;
  std::deque<HidReport> input;
  std::vector<HidReport> written;
};

namespace {

using Device = VirtualHidBus::Device;

VirtualHidPeer::Sender SenderFor(VirtualClock& clock, const std::shared_ptr<Device>& device) {
  // A weak hold: a scheduled report must not keep a vanished device alive, nor land on it.
  std::weak_ptr<Device> weak = device;
  return [&clock, weak](const HidReport& report, std::uint32_t delayMs) {
    // With the device gone, the sender returns before it touches the clock, which it holds only by
    // reference.
    if (weak.expired()) return;
    clock.ScheduleAfter(delayMs, [weak, report] {
      auto held = weak.lock();
      // Delivery is decided when the report lands, not when it is sent: a report sent at 100 with
      // a delay of 20 is lost if no reader is open at 120, even if one was open at 100.
      if (held && held->present && held->readersOpen > 0) held->input.push_back(report);
    });
  };
}

class VirtualHidWriter final : public HidWriteHandle {
 public:
  VirtualHidWriter(std::shared_ptr<Device> device, VirtualClock& clock)
      : device_(std::move(device)), clock_(clock) {}

  HidTransfer Write(const HidReport& report, std::uint32_t timeoutMs) override {
    if (!device_->present) return HidTransfer::kFailed;
    if (device_->stallWrites) {
      // A stalled write uses up its whole time-out. The device may be removed by an action that
      // runs during the sleep, hence the second look at `present`.
      clock_.Sleep(timeoutMs);
      return device_->present ? HidTransfer::kTimedOut : HidTransfer::kFailed;
    }
    // The report is recorded before the peer sees it, and the peer runs inside this call, so
    // anything it schedules is already on the clock when Write returns.
    device_->written.push_back(report);
    if (device_->peer) device_->peer->OnReport(report, clock_.NowMs());
    return HidTransfer::kDone;
  }

 private:
  std::shared_ptr<Device> device_;
  VirtualClock& clock_;
};

class VirtualHidReader final : public HidReadHandle {
 public:
  VirtualHidReader(std::shared_ptr<Device> device, VirtualClock& clock)
      : device_(std::move(device)), clock_(clock) {
    // Opening the first reader is what makes the device start keeping input. Readers of one device
    // share a single queue, so each report goes to whichever reads first, and the queue is emptied
    // only when the last one closes.
    ++device_->readersOpen;
  }
  ~VirtualHidReader() override {
    // The reports queued for a handle go with it.
    if (--device_->readersOpen == 0) device_->input.clear();
  }

  HidTransfer Read(HidReport& report, std::uint32_t timeoutMs) override {
    const std::shared_ptr<Device> device = device_;
    // A report already queued is returned without moving the clock. Otherwise the wait runs
    // scheduled actions: a read at 1000 with a time-out of 100 returns at 1005 if the answer lands
    // then, or at 1100 with kTimedOut. The result is ignored because the checks below tell
    // removal, time-out and data apart.
    clock_.WaitUntil(clock_.NowMs() + timeoutMs,
                     [&device] { return !device->present || !device->input.empty(); });
    if (!device_->present) return HidTransfer::kFailed;
    if (device_->input.empty()) return HidTransfer::kTimedOut;
    report = device_->input.front();
    device_->input.pop_front();
    return HidTransfer::kDone;
  }

 private:
  std::shared_ptr<Device> device_;
  VirtualClock& clock_;
};

}  // namespace

// Peers keep their senders: a sender holds its device weakly, so once the bus is gone it sends
// into nothing, and a peer destroyed first is never called back.
VirtualHidBus::~VirtualHidBus() = default;

void VirtualHidBus::AddDeviceAt(std::uint64_t atMs, std::string hardwareId, std::string path,
                                VirtualHidPeer* peer, std::string usbPort) {
  auto device = std::make_shared<Device>();
  device->hardwareId = std::move(hardwareId);
  device->path = std::move(path);
  device->usbPort = std::move(usbPort);
  device->peer = peer;
  // The clock may outlive the bus, and the action stays scheduled there; the weak hold turns it
  // into a no-op once alive_ is gone.
  std::weak_ptr<bool> alive = alive_;
  clock_.ScheduleAt(atMs, [this, alive, device] {
    if (!alive.expired()) Arrive(device);
  });
}

void VirtualHidBus::RemoveDeviceAt(std::uint64_t atMs, std::string path) {
  std::weak_ptr<bool> alive = alive_;
  clock_.ScheduleAt(atMs, [this, alive, path = std::move(path)] {
    if (!alive.expired()) Vanish(path);
  });
}

void VirtualHidBus::Arrive(const std::shared_ptr<Device>& device) {
  // An arrival on an occupied path first removes the device there, so at most one is present per
  // path and handlers get the removal before the arrival.
  Vanish(device->path);
  auto settings = openSettings_.find(device->path);
  // Stalling may have been set before the device existed; the stored setting is applied before the
  // peer can send or anyone is told.
  if (settings != openSettings_.end()) device->stallWrites = settings->second.stallWrites;
  devices_.push_back(device);
  if (device->peer) device->peer->SetSender(SenderFor(clock_, device));
  Notify(HidDeviceEvent::kArrival);
}

void VirtualHidBus::Vanish(const std::string& path) {
  std::shared_ptr<Device> device = Present(path);
  // Removing a path with nothing on it is silent, so a repeated removal posts no second event.
  if (!device) return;
  // Handles opened earlier share this record and fail from here on; a read waiting in the clock
  // ends as soon as its predicate is checked again.
  device->present = false;
  device->input.clear();
  if (device->peer) device->peer->SetSender({});
  Notify(HidDeviceEvent::kRemoveComplete);
}

// With no handler registered, the event is dropped, not kept for later. Otherwise it is posted, so
// the handler runs from the loop after the change is complete; by then further changes may have
// happened, and it should list the bus to learn the present state.
void VirtualHidBus::Notify(HidDeviceEvent event) {
  if (!handler_) return;
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive, event] {
    if (!alive.expired() && handler_) handler_(event);
  });
}

std::shared_ptr<VirtualHidBus::Device> VirtualHidBus::Present(const std::string& path) const {
  std::shared_ptr<Device> device = Last(path);
  return device && device->present ? device : nullptr;
}

std::shared_ptr<VirtualHidBus::Device> VirtualHidBus::Last(const std::string& path) const {
  // The search runs from the newest record back, because earlier arrivals on the path stay in the
  // list. Present can rely on it since only the newest can still be there.
  auto found = std::find_if(devices_.rbegin(), devices_.rend(),
                            [&path](const auto& device) { return device->path == path; });
  return found == devices_.rend() ? nullptr : *found;
}

void VirtualHidBus::SetOpenErrors(const std::string& path, std::uint32_t writeError,
                                  std::uint32_t readError) {
  // Read only when a handle is opened, so handles already open are not affected.
  OpenSettings& settings = openSettings_[path];
  settings.writeError = writeError;
  settings.readError = readError;
}

void VirtualHidBus::SetStallWrites(const std::string& path, bool stall) {
  openSettings_[path].stallWrites = stall;
  // Open writers look at the shared record on each Write, so this takes effect for them at once.
  if (std::shared_ptr<Device> device = Present(path)) device->stallWrites = stall;
}

bool VirtualHidBus::IsPresent(const std::string& path) const {
  return Present(path) != nullptr;
}

std::vector<HidReport> VirtualHidBus::Written(const std::string& path) const {
  std::shared_ptr<Device> device = Last(path);
  return device ? device->written : std::vector<HidReport>{};
}

bool VirtualHidBus::List(std::vector<HidInterface>& interfaces) {
  interfaces.clear();
  if (listFails_) return false;
  for (const auto& device : devices_) {
    if (device->present) interfaces.push_back({device->hardwareId, device->path, device->usbPort});
  }
  return true;
}

std::shared_ptr<VirtualHidBus::Device> VirtualHidBus::OpenDevice(const std::string& path,
                                                                 bool forWriting,
                                                                 std::uint32_t& systemError) {
  std::shared_ptr<Device> device = Present(path);
  auto settings = openSettings_.find(path);
  // Absence comes before any scripted error, so a path with errors set still reports file not
  // found until its device arrives.
  if (!device) {
    systemError = kHidErrorFileNotFound;
  } else if (settings != openSettings_.end()) {
    systemError = forWriting ? settings->second.writeError : settings->second.readError;
  } else {
    systemError = kHidOpenOk;
  }
  return systemError == kHidOpenOk ? device : nullptr;
}

std::unique_ptr<HidWriteHandle> VirtualHidBus::OpenWrite(const std::string& path,
                                                         std::uint32_t& systemError) {
  std::shared_ptr<Device> device = OpenDevice(path, true, systemError);
  if (!device) return nullptr;
  return std::make_unique<VirtualHidWriter>(std::move(device), clock_);
}

std::unique_ptr<HidReadHandle> VirtualHidBus::OpenRead(const std::string& path,
                                                       std::uint32_t& systemError) {
  std::shared_ptr<Device> device = OpenDevice(path, false, systemError);
  if (!device) return nullptr;
  return std::make_unique<VirtualHidReader>(std::move(device), clock_);
}

bool VirtualHidBus::RegisterForChanges(ChangeHandler handler) {
  if (registrationFails_) return false;
  // There is one handler: a second registration replaces the first, and events already posted go
  // to the new one.
  handler_ = std::move(handler);
  return true;
}

}  // namespace tervane::platform
