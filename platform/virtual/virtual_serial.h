#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "platform/virtual/virtual_clock.h"

namespace tervane::platform {

// What sits at the far end of a virtual serial line: a simulated unit. It hears the bytes the
// program writes at the instant they are written and answers through the sender it was given,
// so the same unit model can run in virtual time here and in real time on a pty.
class VirtualSerialPeer {
 public:
  // Bytes that reach the program's input `delayMs` after the instant of the call.
  using Sender = std::function<void(std::vector<std::uint8_t> bytes, std::uint32_t delayMs)>;

  virtual ~VirtualSerialPeer() = default;

  // Called when the peer is attached to a line (and with an empty sender when it is detached).
  virtual void SetSender(Sender sender) = 0;
  virtual void OnBytes(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) = 0;
  // The program changed the line settings; a unit at another baud rate would hear noise.
  virtual void OnLineSettings(const SerialLineSettings& /*settings*/) {}
};

// Calls of the platform that a virtual port can be told to refuse, to reach a caller's error
// paths.
struct VirtualPortFailures {
  bool getLineSettings = false;
  bool setLineSettings = false;
  bool getTimeouts = false;
  bool setTimeouts = false;
  // Every write takes its whole write time-out and gets nothing out, as on a stalled driver.
  bool stallWrites = false;
};

// COM ports in memory, on a VirtualClock: ports come and go at any time, each may lead to a
// peer. Bytes from a peer land in the port's input at their scheduled virtual instant; a read
// that waits moves the clock to the next landing or its deadline. Bytes that land while the
// port is closed are lost, as on a real line with nobody listening. With output flow control on
// (outX), the peer's XOFF and XON characters stop and resume the program's writes and never
// reach its input; a write while stopped waits in virtual time for XON or for its write
// time-out, and reports what went out.
class VirtualSerialPorts final : public SerialPorts {
 public:
  explicit VirtualSerialPorts(VirtualClock& clock) : clock_(clock) {}
  ~VirtualSerialPorts() override;
  VirtualSerialPorts(const VirtualSerialPorts&) = delete;
  VirtualSerialPorts& operator=(const VirtualSerialPorts&) = delete;

  // Makes COM<number> present (a port of that number already present is replaced: a device
  // still open on the old one fails from now on). The peer is not owned and must outlive its
  // attachment.
  void AddPort(int number, VirtualSerialPeer* peer = nullptr);
  // The port disappears: reads and writes of a device open on it fail from now on.
  void RemovePort(int number);
  void AttachPeer(int number, VirtualSerialPeer* peer);

  // Bytes from the far end without a peer, landing `delayMs` from now.
  void SendFromUnit(int number, std::vector<std::uint8_t> bytes, std::uint32_t delayMs = 0);

  bool IsPresent(int number) const;
  bool IsOpen(int number) const;
  void SetFailures(int number, const VirtualPortFailures& failures);
  // A failed listing of the whole map.
  void SetListFails(bool fails) { listFails_ = fails; }
  // The physical USB port COM<number> hangs on ("" for none), for as long as it is present.
  void SetUsbPort(int number, std::string usbPort) { usbPorts_[number] = std::move(usbPort); }
  std::string UsbPortPath(const std::string& comName) override;

  // What the program did to a port (the last port of that number).
  SerialLineSettings LineSettings(int number) const;
  SerialTimeouts Timeouts(int number) const;
  std::vector<std::uint8_t> Written(int number) const;
  std::size_t PendingInput(int number) const;
  int OpenCount(int number) const;
  int PurgeCount(int number) const;
  unsigned LastPurgeFlags(int number) const;

  // "COM<n>" exclusively; null when absent or already open.
  std::unique_ptr<SerialDevice> Open(const std::string& comName) override;
  // Present ports by number, each with the device path "virtual:COM<n>".
  bool List(std::vector<ComPortEntry>& ports) override;

  struct Line;

 private:
  const Line* Find(int number) const;

  VirtualClock& clock_;
  // Removed lines stay here, marked absent, so that what was recorded on them can be read.
  std::map<int, std::shared_ptr<Line>> lines_;
  std::map<int, std::string> usbPorts_;
  bool listFails_ = false;
};

}  // namespace tervane::platform
