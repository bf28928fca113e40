/*
 * Wraps one serial device and holds it from OpenPort until ClosePort. Set-up runs in order:
 * OpenPort obtains the device, ConfigureLink sets the line and raises configured_, and
 * SetLinkTimeouts makes driver reads return at once. ReadWithTimeout builds on that last step,
 * since it polls the device and measures its own time-out on the clock. Without a device,
 * operations report failure instead of using the null pointer.
 */
#include "updater/serial/serial_port.h"

#include <cstddef>

namespace tervane {

using platform::SerialLineSettings;

// The three references are kept, not owned, so their objects must outlive the port.
CSerialPort::CSerialPort(platform::SerialPorts& ports, platform::Clock& clock,
                         MessageView& messages)
    : ports_(ports), clock_(clock), messages_(messages) {}

CSerialPort::~CSerialPort() {
  ClosePort();
}

int CSerialPort::OpenPort(const std::string& portName) {
  // A second open must not strand the port that is open now: nothing else could ever reach it.
  ClosePort();
  device_ = ports_.Open(portName);
  // An opened port is not yet a configured one: configured_ stays false until ConfigureLink
  // succeeds, and the raw-byte functions test that flag.
  opened_ = device_ != nullptr;
  return opened_ ? 1 : 0;
}

void CSerialPort::FailWithBox(const char* text, const char* caption) {
  messages_.ShowMessageBox(text, caption, kMbOk | kMbIconError);
  ClosePort();
}

int CSerialPort::ConfigureLink() {
  // Reading the current settings first keeps the driver's values for fields not set below. Without
  // a device the result is false, so a closed port takes the same path as a refusal.
  lastResult_ = device_ && device_->GetLineSettings(lineSettings_);
  if (!lastResult_) {
    FailWithBox("GetCommState Error", "Error");
    return 0;
  }
  lineSettings_.baudRate = 19200;
  lineSettings_.byteSize = 8;
  lineSettings_.parity = SerialLineSettings::kNoParity;
  lineSettings_.stopBits = SerialLineSettings::kOneStopBit;
  lineSettings_.parityCheck = false;
  lineSettings_.outxCtsFlow = false;
  lineSettings_.outxDsrFlow = false;
  lineSettings_.dsrSensitivity = false;
  lineSettings_.outX = false;
  lineSettings_.inX = false;
  lineSettings_.dtrControl = SerialLineSettings::kDtrDisable;
  lineSettings_.rtsControl = SerialLineSettings::kRtsDisable;
  lastResult_ = device_->SetLineSettings(lineSettings_);
  if (!lastResult_) {
    FailWithBox("SetCommState Error", "Error");
    return 0;
  }
  configured_ = true;
  return 1;
}

int CSerialPort::SetLinkTimeouts() {
  lastResult_ = device_ && device_->GetTimeouts(timeouts_);
  // This failure shows no box and leaves the port open, unlike a failed SetTimeouts below, so the
  // caller has to close it.
  if (!lastResult_) return 0;
  // The maximum interval with both read totals at zero makes a driver read return immediately with
  // whatever has arrived.
  timeouts_.readInterval = 0xFFFFFFFF;
  timeouts_.readTotalMultiplier = 0;
  timeouts_.readTotalConstant = 0;
  // A 32-byte block may take 2 * 32 + 50 = 114 ms.
  timeouts_.writeTotalMultiplier = 2;
  timeouts_.writeTotalConstant = 50;
  lastResult_ = device_->SetTimeouts(timeouts_);
  if (!lastResult_) {
    FailWithBox("StCommTimeouts function failed", "Com Port Error");
    return 0;
  }
  return 1;
}

int CSerialPort::SetFlowControl(std::uint16_t mode, std::uint8_t xonChar, std::uint8_t xoffChar) {
  // A fresh copy from the driver, so that only flow control changes.
  SerialLineSettings settings;
  if (!device_ || !device_->GetLineSettings(settings)) {
    ClosePort();
    return 0;
  }
  // All flow control is switched off first and the switch adds one kind back, so kFlowNone and an
  // unknown mode both end with none. lineSettings_ keeps what ConfigureLink set.
  settings.outxCtsFlow = false;
  settings.outxDsrFlow = false;
  settings.dtrControl = SerialLineSettings::kDtrDisable;
  settings.dsrSensitivity = false;
  settings.outX = false;
  settings.inX = false;
  settings.rtsControl = SerialLineSettings::kRtsDisable;
  switch (mode) {
    case kFlowRtsCts:
      settings.outxCtsFlow = true;
      settings.rtsControl = SerialLineSettings::kRtsHandshake;
      break;
    case kFlowDtrDsr:
      settings.outxDsrFlow = true;
      settings.dtrControl = SerialLineSettings::kDtrHandshake;
      break;
    case kFlowXonXoff:
      settings.outX = true;
      settings.xonChar = xonChar;
      settings.xoffChar = xoffChar;
      break;
    default:
      break;
  }
  if (!device_->SetLineSettings(settings)) {
    ClosePort();
    return 0;
  }
  return 1;
}

int CSerialPort::WriteBlock(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t& written) {
  // Zeroed first, so a caller comparing counts sees 0 on a closed port.
  written = 0;
  if (!device_) return 0;
  std::size_t done = 0;
  bool ok = device_->Write(data, length, done);
  written = static_cast<std::uint32_t>(done);
  return ok ? 1 : 0;
}

int CSerialPort::WriteByte(std::uint8_t byte) {
  // The count goes to bytesWritten_, which BytesWritten() reports; direct WriteBlock calls fill
  // the caller's variable instead.
  return WriteBlock(&byte, 1, bytesWritten_);
}

namespace {

// Milliseconds until more than `timeoutMs` will have passed since `startMs`; 0 when they have.
std::uint32_t TimeLeft(std::uint64_t nowMs, std::uint64_t startMs, std::uint32_t timeoutMs) {
  std::uint64_t elapsed = nowMs - startMs;
  if (elapsed > timeoutMs) return 0;
  // The extra millisecond makes the wait end past the time-out: with 500 ms, 200 elapsed leaves
  // 301, 500 leaves 1 and 501 leaves 0.
  std::uint64_t left = std::uint64_t{timeoutMs} - elapsed + 1;
  // The largest time-out with nothing elapsed gives 0x100000000, which would wrap to 0 in 32 bits.
  return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(left);
}

}  // namespace

void CSerialPort::WaitOut(std::uint64_t startMs, std::uint32_t timeoutMs) {
  // A failed or missing port answers at once; waiting out the time-out keeps the callers'
  // retry pacing as it is with a silent port.
  if (std::uint32_t left = TimeLeft(clock_.NowMs(), startMs, timeoutMs)) clock_.Sleep(left);
}

int CSerialPort::ReadWithTimeout(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t& got,
                                 std::uint32_t timeoutMs) {
  // Arriving bytes do not move the start: with 500 ms, a lull that begins at 400 ms ends the read
  // just after 500, not at 900.
  const std::uint64_t start = clock_.NowMs();
  got = 0;
  if (!device_) {
    WaitOut(start, timeoutMs);
    return 0;
  }
  while (got < wanted) {
    long n = device_->Read(buffer + got, wanted - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      // The clock is not consulted while bytes keep coming, so a steady stream is read past the
      // time-out until `wanted` is reached.
      continue;
    }
    // A device error ends the read, but bytes collected before it are kept and still make the
    // result 1.
    if (n < 0) {
      WaitOut(start, timeoutMs);
      break;
    }
    // Only a lull ends the read, once it lasts past the time-out.
    std::uint32_t left = TimeLeft(clock_.NowMs(), start, timeoutMs);
    if (left == 0) break;
    // Waking early does no harm, because the loop reads again and works out the remaining time
    // afresh.
    device_->WaitReadable(left);
  }
  // A partial read also gives 1, so callers that need a full reply must check `got`.
  return got > 0 ? 1 : 0;
}

int CSerialPort::Purge(unsigned flags) {
  return device_ && device_->Purge(flags) ? 1 : 0;
}

void CSerialPort::ClosePort() {
  // Resetting an empty pointer does nothing, so repeated closing is fine. lastResult_ is left
  // alone and still tells how the last set-up step went.
  device_.reset();
  configured_ = false;
  opened_ = false;
}

}  // namespace tervane
