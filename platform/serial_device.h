#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervane::platform {

// The line settings of a serial port that the updater reads and writes, named after the fields
// of a Windows device control block so that the updater's rules read the same on every back-end.
struct SerialLineSettings {
  enum Parity : std::uint8_t { kNoParity = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
  enum StopBits : std::uint8_t { kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2 };
  enum DtrControl : std::uint8_t { kDtrDisable = 0, kDtrEnable = 1, kDtrHandshake = 2 };
  enum RtsControl : std::uint8_t {
    kRtsDisable = 0,
    kRtsEnable = 1,
    kRtsHandshake = 2,
    kRtsToggle = 3
  };

  std::uint32_t baudRate = 9600;
  std::uint8_t byteSize = 8;
  std::uint8_t parity = kNoParity;
  std::uint8_t stopBits = kOneStopBit;
  bool parityCheck = false;  // fParity: check parity on input
  bool outxCtsFlow = false;  // output waits for CTS
  bool outxDsrFlow = false;  // output waits for DSR
  bool dsrSensitivity = false;
  std::uint8_t dtrControl = kDtrEnable;
  std::uint8_t rtsControl = kRtsEnable;
  bool outX = false;  // output stops on XOFF, goes on on XON
  bool inX = false;   // input sends XOFF/XON when its buffer fills/drains
  std::uint8_t xonChar = 0x11;
  std::uint8_t xoffChar = 0x13;

  bool operator==(const SerialLineSettings&) const = default;
};

// Read and write time-outs in milliseconds, with the meaning of Windows COMMTIMEOUTS. The
// updater always makes reads return at once and keeps its read time-outs itself; a write takes
// at most writeTotalMultiplier * bytes + writeTotalConstant ms (both 0: no limit).
struct SerialTimeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;

  bool operator==(const SerialTimeouts&) const = default;
};

// Purge flags, with the PurgeComm values that the updater's callers pass.
enum SerialPurge : unsigned {
  kPurgeTxAbort = 0x01,
  kPurgeRxAbort = 0x02,
  kPurgeTxClear = 0x04,
  kPurgeRxClear = 0x08,
  kPurgeAll = 0x0F,
};

// One open serial port. Closing is destruction.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  virtual bool GetLineSettings(SerialLineSettings& settings) = 0;
  // Fails (and changes nothing the caller can rely on) when the back-end cannot do a setting.
  virtual bool SetLineSettings(const SerialLineSettings& settings) = 0;

  virtual bool GetTimeouts(SerialTimeouts& timeouts) = 0;
  virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;

  // Takes up to `size` bytes that have already arrived, without waiting. Returns the count (0
  // when nothing is there) or -1 when the port failed (removed, hung up).
  virtual long Read(std::uint8_t* buffer, std::size_t size) = 0;

  // Writes within the write time-out. `written` is how much went out; a write cut short by the
  // time-out still succeeds. False only when the port failed.
  virtual bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) = 0;

  // Discards output and/or input, by SerialPurge flags.
  virtual bool Purge(unsigned flags) = 0;

  // Blocks until a Read would not return 0 (bytes or a failure) or `timeoutMs` have passed;
  // true in the first case. This and the Clock are the only ways the updater waits on a port.
  virtual bool WaitReadable(std::uint32_t timeoutMs) = 0;
};

// A COM port that is present: its number n (of "COM<n>") and the device behind it.
struct ComPortEntry {
  int number = 0;
  std::string devicePath;

  bool operator==(const ComPortEntry&) const = default;
};

// The machine's COM ports by name.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;

  // Opens "COM<n>" for this program alone. Null when the port is missing or in use.
  virtual std::unique_ptr<SerialDevice> Open(const std::string& comName) = 0;

  // The ports present, in the map's order. False when the map itself cannot be read (then
  // `ports` is left empty).
  virtual bool List(std::vector<ComPortEntry>& ports) = 0;

  // The physical USB port (as HidInterface::usbPort names it) of the USB device behind
  // "COM<n>", without opening the port; "" when it is not on USB or cannot be told.
  virtual std::string UsbPortPath(const std::string& comName) {
    static_cast<void>(comName);
    return {};
  }
};

// Port number n of a name "COM<n>" written as "COM%d" would write it (no sign, no leading
// zero), n 1 to 127; 0 for any other text. Names reach device paths only through this.
int ParseComName(const std::string& name);

}  // namespace tervane::platform
