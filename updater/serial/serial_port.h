#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "updater/core/message_view.h"

namespace tervane {

// Link index values kept by the update window: every exchange runs over the COM port.
constexpr std::uint16_t kLinkComPort = 0xFF00;
constexpr std::uint16_t kLinkNone = 0xFFFF;

// Flow-control modes of SetFlowControl (the codes the USB serial driver library uses too).
enum FlowControlMode : std::uint16_t {
  kFlowNone = 0x0000,
  kFlowRtsCts = 0x0100,
  kFlowDtrDsr = 0x0200,
  kFlowXonXoff = 0x0400,
};

// The update window's one COM port. Every operation returns 1 for success and 0 for failure.
class CSerialPort {
 public:
  CSerialPort(platform::SerialPorts& ports, platform::Clock& clock, MessageView& messages);
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens "COM<n>" exclusively. No message on failure.
  int OpenPort(const std::string& portName);
  // 19,200 baud 8N1, no flow control. On failure shows a box and closes the port.
  int ConfigureLink();
  // Reads return at once; a write may take 2 ms a byte + 50 ms.
  int SetLinkTimeouts();
  // kFlowXonXoff with the two characters before a bulk transfer, kFlowNone after it; the
  // line settings stay. Closes the port on failure, without a message.
  int SetFlowControl(std::uint16_t mode, std::uint8_t xonChar, std::uint8_t xoffChar);
  // One bounded write of the whole block; 1 also when the write time-out cut it short.
  int WriteBlock(const std::uint8_t* data, std::uint32_t length, std::uint32_t& written);
  // One byte on its own, for the senders that notice a stalled driver byte by byte. Like
  // WriteBlock, 1 also when the write time-out kept the byte back: BytesWritten() tells.
  int WriteByte(std::uint8_t byte);
  // Collects up to `wanted` bytes. Waits at most a little over `timeoutMs` for each lull, but
  // reads on while bytes keep coming; 0 ms takes only what has already arrived. 1 when at least
  // one byte came.
  int ReadWithTimeout(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got,
                      std::uint32_t timeoutMs);
  // PurgeComm flags (platform::SerialPurge); 0 on a closed port.
  int Purge(unsigned flags);
  // Safe on a closed port.
  void ClosePort();

  bool IsConfigured() const { return configured_; }
  bool IsOpened() const { return opened_; }
  bool LastResult() const { return lastResult_; }
  std::uint32_t BytesWritten() const { return bytesWritten_; }
  const platform::SerialLineSettings& LineSettings() const { return lineSettings_; }
  const platform::SerialTimeouts& Timeouts() const { return timeouts_; }

 private:
  void FailWithBox(const char* text, const char* caption);
  void WaitOut(std::uint64_t startMs, std::uint32_t timeoutMs);

  platform::SerialPorts& ports_;
  platform::Clock& clock_;
  MessageView& messages_;
  std::unique_ptr<platform::SerialDevice> device_;
  platform::SerialLineSettings lineSettings_;
  platform::SerialTimeouts timeouts_;
  bool lastResult_ = false;
  bool configured_ = false;
  bool opened_ = false;
  std::uint32_t bytesWritten_ = 0;
};

}  // namespace tervane
