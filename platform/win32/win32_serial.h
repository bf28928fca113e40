#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace tervane::platform {

// A COM port opened with CreateFileW on "\\.\COM<n>" for this program alone (share mode 0),
// overlapped: a read returns at once with what the driver holds, a write ends within the write
// time-out, and WaitReadable waits in the driver for the first byte (which the next Read then
// returns first) for at most its time-out.
class Win32SerialDevice final : public SerialDevice {
 public:
  // Null when the port is missing or in use.
  static std::unique_ptr<Win32SerialDevice> Open(const std::string& comName);
  ~Win32SerialDevice() override;
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  bool GetLineSettings(SerialLineSettings& settings) override;
  bool SetLineSettings(const SerialLineSettings& settings) override;
  bool GetTimeouts(SerialTimeouts& timeouts) override;
  bool SetTimeouts(const SerialTimeouts& timeouts) override;
  long Read(std::uint8_t* buffer, std::size_t size) override;
  bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override;
  bool Purge(unsigned flags) override;
  bool WaitReadable(std::uint32_t timeoutMs) override;

 private:
  Win32SerialDevice(void* handle, void* ioEvent) : handle_(handle), ioEvent_(ioEvent) {}
  // Finishes an overlapped call that returned ERROR_IO_PENDING; false when it failed.
  bool Finish(void* overlapped, unsigned long& transferred);
  // Bytes the driver holds now, or -1 when the port failed.
  long QueuedBytes();

  void* handle_;
  void* ioEvent_;  // for reads and writes
  SerialTimeouts writeTimeouts_;
  // Bytes a wait has read and no Read has taken yet.
  std::deque<std::uint8_t> pending_;
};

// The machine's COM ports, listed from the registry map HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
class Win32SerialPorts final : public SerialPorts {
 public:
  // Values of the map looked at, at most: the window's list holds 20 ports.
  static constexpr unsigned kMaxValues = 20;

  std::unique_ptr<SerialDevice> Open(const std::string& comName) override;
  // The ports in the map's enumeration order; devicePath is the map's value name (the driver's
  // device, such as \Device\Serial0).
  bool List(std::vector<ComPortEntry>& ports) override;
};

// The number n of a SERIALCOMM value's data read as "COM%d" reads it (leading blanks, a sign
// and leading zeros taken, anything after the number ignored), 1 to 127; 0 when it does not read
// that way or names no port the updater can keep.
int ComNumberOfMapValue(const std::wstring& data);

}  // namespace tervane::platform
