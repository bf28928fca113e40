#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/com_map.h"
#include "platform/serial_device.h"

namespace tervane::platform {

// A tty opened for this program alone: TIOCEXCL keeps other openers out, and a non-blocking
// exclusive flock is taken too, because root is not stopped by TIOCEXCL. The line is always
// raw (no echo, no line editing, no character translation); reads never block.
class TermiosSerialDevice final : public SerialDevice {
 public:
  // Null when the path is missing, not a terminal, or in use.
  static std::unique_ptr<TermiosSerialDevice> Open(const std::string& devicePath);

  // Asks the serial driver to hand received bytes on at once (ASYNC_LOW_LATENCY through
  // TIOCSSERIAL) instead of after its latency timer, which USB-serial adapters set to 16 ms.
  // False where the driver has no such setting (a pty) or refuses it: nothing changes then.
  bool RequestLowLatency();
  ~TermiosSerialDevice() override;

  bool GetLineSettings(SerialLineSettings& settings) override;
  bool SetLineSettings(const SerialLineSettings& settings) override;
  bool GetTimeouts(SerialTimeouts& timeouts) override;
  bool SetTimeouts(const SerialTimeouts& timeouts) override;
  long Read(std::uint8_t* buffer, std::size_t size) override;
  bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override;
  bool Purge(unsigned flags) override;
  bool WaitReadable(std::uint32_t timeoutMs) override;

 private:
  explicit TermiosSerialDevice(int fd) : fd_(fd) {}
  void ApplyModemLines(const SerialLineSettings& settings);

  int fd_;
  SerialTimeouts timeouts_;
  // termios has no DTR/RTS modes: the lines are driven by hand and their modes remembered.
  std::uint8_t dtrControl_ = SerialLineSettings::kDtrEnable;
  std::uint8_t rtsControl_ = SerialLineSettings::kRtsEnable;
};

// COM ports through a COM map, and tty devices named by path that the map does not have.
class PosixSerialPorts final : public SerialPorts {
 public:
  explicit PosixSerialPorts(ComMap map = ComMap::FromEnvironment()) : map_(std::move(map)) {}

  std::unique_ptr<SerialDevice> Open(const std::string& comName) override;
  bool List(std::vector<ComPortEntry>& ports) override;
  // Through the tty's sysfs entry in TERVANE_TTY_SYSFS (default /sys/class/tty).
  std::string UsbPortPath(const std::string& comName) override;

  // --fast: every port opened from now on asks its driver for low latency (where it can).
  void SetLowLatency(bool lowLatency) { lowLatency_ = lowLatency; }

  const ComMap& map() const { return map_; }

  // Makes the tty `devicePath` a port of its own, under the highest number from 127 down that
  // neither the map nor an earlier such port uses, and returns that number (0 when none is
  // free). The port is listed and opened like the map's own, and wins over a map entry that
  // takes its number later.
  int AddDevicePort(const std::string& devicePath);

 private:
  ComMap map_;
  std::vector<ComPortEntry> devicePorts_;
  bool lowLatency_ = false;
};

}  // namespace tervane::platform
