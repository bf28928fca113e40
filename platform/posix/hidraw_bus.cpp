#include "platform/posix/hidraw_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "platform/posix/tty_sysfs.h"

namespace tervane::platform {
namespace {

constexpr const char kDevicePrefix[] = "hidraw";

// N of "hidraw<N>" (decimal digits only); -1 for any other name.
long DeviceNumber(const std::string& name) {
  const std::string prefix = kDevicePrefix;
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 6 ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return -1;
  }
  long n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// A field of 1 to 8 hex digits, either case.
bool ParseHexField(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return true;
}

std::uint32_t OpenErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return kHidErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kHidErrorAccessDenied;
    default:
      return kHidErrorGenFailure;
  }
}

int OpenNode(const std::string& path, int access, std::uint32_t& systemError) {
  int fd = open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK);
  systemError = fd < 0 ? OpenErrorFromErrno(errno) : kHidOpenOk;
  return fd;
}

// Waits for `events` on `fd` until `deadline`: the poll() revents, 0 at the deadline, -1 when
// poll() itself fails.
int WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int waitMs =
        static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
    pollfd watched{fd, events, 0};
    const int ready = poll(&watched, 1, waitMs);
    if (ready > 0) return watched.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

std::chrono::steady_clock::time_point DeadlineAfter(std::uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

class HidrawWriter final : public HidWriteHandle {
 public:
  explicit HidrawWriter(int fd) : fd_(fd) {}
  ~HidrawWriter() override { close(fd_); }

  // A report goes out in one write() or not at all: hidraw would take a remainder as a report
  // of its own.
  HidTransfer Write(const HidReport& report, std::uint32_t timeoutMs) override {
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
      const ssize_t n = write(fd_, report.data(), report.size());
      if (n == static_cast<ssize_t>(report.size())) return HidTransfer::kDone;
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return HidTransfer::kFailed;
      if (errno == EINTR) continue;
      const int revents = WaitFor(fd_, POLLOUT, deadline);
      if (revents == 0) return HidTransfer::kTimedOut;
      if (revents < 0 || (revents & POLLOUT) == 0) return HidTransfer::kFailed;
    }
  }

 private:
  int fd_;
};

class HidrawReader final : public HidReadHandle {
 public:
  explicit HidrawReader(int fd) : fd_(fd) {}
  ~HidrawReader() override { close(fd_); }

  HidTransfer Read(HidReport& report, std::uint32_t timeoutMs) override {
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
      const int revents = WaitFor(fd_, POLLIN, deadline);
      if (revents == 0) return HidTransfer::kTimedOut;
      if (revents < 0) return HidTransfer::kFailed;
      // A hang-up with data still waiting gives the data first.
      HidReport incoming{};
      const ssize_t n = read(fd_, incoming.data() + 1, incoming.size() - 1);
      if (n > 0) {
        // A shorter report leaves the rest 0, as a Windows read of a short report does.
        report = incoming;
        return HidTransfer::kDone;
      }
      // 0 is the end of the device (its writer gone); EAGAIN a wake-up with nothing to take.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return HidTransfer::kFailed;
    }
  }

 private:
  int fd_;
};

}  // namespace

HidrawRoots HidrawRoots::FromEnvironment() {
  HidrawRoots roots;
  if (const char* sysfs = std::getenv("TERVANE_HID_SYSFS")) roots.sysfs = sysfs;
  if (const char* dev = std::getenv("TERVANE_HID_DEV")) roots.dev = dev;
  return roots;
}

bool HidHardwareIdFromUevent(const std::string& uevent, std::string& hardwareId) {
  static const std::string kKey = "HID_ID=";
  std::istringstream lines(uevent);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::istringstream fields(line.substr(kKey.size()));
    std::string bus, vendor, product, extra;
    unsigned long busValue, vendorValue, productValue;
    if (!std::getline(fields, bus, ':') || !std::getline(fields, vendor, ':') ||
        !std::getline(fields, product, ':') || std::getline(fields, extra) ||
        !ParseHexField(bus, busValue) || !ParseHexField(vendor, vendorValue) ||
        !ParseHexField(product, productValue) || vendorValue > 0xFFFF || productValue > 0xFFFF) {
      return false;
    }
    char text[32];
    std::snprintf(text, sizeof text, "HID\\VID_%04lX&PID_%04lX", vendorValue, productValue);
    hardwareId = text;
    return true;
  }
  return false;
}

HidrawBus::~HidrawBus() {
  if (handler_) loop_.KillTimer(kRescanTimerId);
}

bool HidrawBus::List(std::vector<HidInterface>& interfaces) {
  interfaces.clear();
  std::error_code error;
  std::filesystem::directory_iterator entries(roots_.sysfs, error);
  if (error) return false;
  std::vector<std::pair<long, HidInterface>> found;
  // Stepped by hand: a folder that fails half-way is a failed listing, not an exception.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    const long number = DeviceNumber(name);
    if (number < 0) continue;
    std::ifstream file(roots_.sysfs + "/" + name + "/device/uevent");
    std::stringstream uevent;
    uevent << file.rdbuf();
    HidInterface device;
    if (!file || !HidHardwareIdFromUevent(uevent.str(), device.hardwareId)) continue;
    device.path = roots_.dev + "/" + name;
    device.usbPort = UsbPortOfDevice(roots_.sysfs + "/" + name + "/device");
    found.emplace_back(number, std::move(device));
  }
  if (error) return false;
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [number, device] : found) interfaces.push_back(std::move(device));
  return true;
}

std::unique_ptr<HidWriteHandle> HidrawBus::OpenWrite(const std::string& path,
                                                     std::uint32_t& systemError) {
  const int fd = OpenNode(path, O_WRONLY, systemError);
  return fd < 0 ? nullptr : std::make_unique<HidrawWriter>(fd);
}

std::unique_ptr<HidReadHandle> HidrawBus::OpenRead(const std::string& path,
                                                   std::uint32_t& systemError) {
  const int fd = OpenNode(path, O_RDONLY, systemError);
  return fd < 0 ? nullptr : std::make_unique<HidrawReader>(fd);
}

bool HidrawBus::RegisterForChanges(ChangeHandler handler) {
  if (!handler) return false;
  handler_ = std::move(handler);
  List(seen_);
  loop_.SetTimer(kRescanTimerId, kRescanPeriodMs, [this](EventLoop::TimerId) { Rescan(); });
  return true;
}

void HidrawBus::Rescan() {
  std::vector<HidInterface> now;
  // An unreadable bus has no devices: those seen before are announced as gone.
  List(now);
  const auto missing = [](const std::vector<HidInterface>& from,
                          const std::vector<HidInterface>& in) {
    long count = 0;
    for (const HidInterface& device : from) {
      if (std::find(in.begin(), in.end(), device) == in.end()) ++count;
    }
    return count;
  };
  const long removed = missing(seen_, now);
  const long arrived = missing(now, seen_);
  // The new listing is in place before any handler runs, so a handler that searches sees it
  // and a tick from a nested loop inside a handler announces nothing twice.
  seen_ = std::move(now);
  const ChangeHandler handler = handler_;
  for (long i = 0; i < removed; ++i) handler(HidDeviceEvent::kRemoveComplete);
  for (long i = 0; i < arrived; ++i) handler(HidDeviceEvent::kArrival);
}

}  // namespace tervane::platform
