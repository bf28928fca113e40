#include "platform/win32/win32_serial.h"

#include <windows.h>

#include <climits>
#include <string>

namespace tervane::platform {
namespace {

// One OVERLAPPED with its event, reset for each call.
OVERLAPPED OverlappedFor(void* event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = static_cast<HANDLE>(event);
  ResetEvent(overlapped.hEvent);
  return overlapped;
}

}  // namespace

int ComNumberOfMapValue(const std::wstring& data) {
  // "COM%d": the letters as they are, then what %d takes: blanks, a sign, digits.
  if (data.compare(0, 3, L"COM") != 0) return 0;
  std::size_t at = 3;
  while (at < data.size() && (data[at] == L' ' || (data[at] >= L'\t' && data[at] <= L'\r'))) ++at;
  bool negative = false;
  if (at < data.size() && (data[at] == L'+' || data[at] == L'-')) negative = data[at++] == L'-';
  if (at >= data.size() || data[at] < L'0' || data[at] > L'9') return 0;
  long long number = 0;
  for (; at < data.size() && data[at] >= L'0' && data[at] <= L'9'; ++at) {
    if (number <= INT_MAX) number = number * 10 + (data[at] - L'0');
  }
  if (negative || number < 1 || number > 127) return 0;
  return static_cast<int>(number);
}

std::unique_ptr<Win32SerialDevice> Win32SerialDevice::Open(const std::string& comName) {
  const int number = ParseComName(comName);
  if (number == 0) return nullptr;
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  DCB probe{};
  probe.DCBlength = sizeof probe;
  HANDLE ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A device that takes no DCB is not a serial port.
  if (!GetCommState(handle, &probe) || ioEvent == nullptr) {
    if (ioEvent != nullptr) CloseHandle(ioEvent);
    CloseHandle(handle);
    return nullptr;
  }
  return std::unique_ptr<Win32SerialDevice>(new Win32SerialDevice(handle, ioEvent));
}

Win32SerialDevice::~Win32SerialDevice() {
  CloseHandle(static_cast<HANDLE>(handle_));
  CloseHandle(static_cast<HANDLE>(ioEvent_));
}

bool Win32SerialDevice::GetLineSettings(SerialLineSettings& settings) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(static_cast<HANDLE>(handle_), &dcb)) return false;
  settings = SerialLineSettings{};
  settings.baudRate = dcb.BaudRate;
  settings.byteSize = dcb.ByteSize;
  settings.parity = dcb.Parity;
  settings.stopBits = dcb.StopBits;
  settings.parityCheck = dcb.fParity;
  settings.outxCtsFlow = dcb.fOutxCtsFlow;
  settings.outxDsrFlow = dcb.fOutxDsrFlow;
  settings.dsrSensitivity = dcb.fDsrSensitivity;
  settings.dtrControl = static_cast<std::uint8_t>(dcb.fDtrControl);
  settings.rtsControl = static_cast<std::uint8_t>(dcb.fRtsControl);
  settings.outX = dcb.fOutX;
  settings.inX = dcb.fInX;
  settings.xonChar = static_cast<std::uint8_t>(dcb.XonChar);
  settings.xoffChar = static_cast<std::uint8_t>(dcb.XoffChar);
  return true;
}

bool Win32SerialDevice::SetLineSettings(const SerialLineSettings& settings) {
  if (settings.dtrControl > SerialLineSettings::kDtrHandshake ||
      settings.rtsControl > SerialLineSettings::kRtsToggle) {
    return false;
  }
  // The members the settings do not name keep what the driver reports.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(static_cast<HANDLE>(handle_), &dcb)) return false;
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = settings.parity;
  dcb.StopBits = settings.stopBits;
  dcb.fBinary = TRUE;
  dcb.fParity = settings.parityCheck;
  dcb.fOutxCtsFlow = settings.outxCtsFlow;
  dcb.fOutxDsrFlow = settings.outxDsrFlow;
  dcb.fDsrSensitivity = settings.dsrSensitivity;
  dcb.fDtrControl = settings.dtrControl;
  dcb.fRtsControl = settings.rtsControl;
  dcb.fOutX = settings.outX;
  dcb.fInX = settings.inX;
  dcb.XonChar = static_cast<char>(settings.xonChar);
  dcb.XoffChar = static_cast<char>(settings.xoffChar);
  return SetCommState(static_cast<HANDLE>(handle_), &dcb) != 0;
}

bool Win32SerialDevice::GetTimeouts(SerialTimeouts& timeouts) {
  COMMTIMEOUTS driver{};
  if (!GetCommTimeouts(static_cast<HANDLE>(handle_), &driver)) return false;
  timeouts.readInterval = driver.ReadIntervalTimeout;
  timeouts.readTotalMultiplier = driver.ReadTotalTimeoutMultiplier;
  timeouts.readTotalConstant = driver.ReadTotalTimeoutConstant;
  timeouts.writeTotalMultiplier = driver.WriteTotalTimeoutMultiplier;
  timeouts.writeTotalConstant = driver.WriteTotalTimeoutConstant;
  return true;
}

bool Win32SerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
  COMMTIMEOUTS driver{};
  driver.ReadIntervalTimeout = timeouts.readInterval;
  driver.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
  driver.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
  driver.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
  driver.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
  if (!SetCommTimeouts(static_cast<HANDLE>(handle_), &driver)) return false;
  // Write keeps the write time-out itself too, so it holds whatever the driver does with it.
  writeTimeouts_ = timeouts;
  return true;
}

bool Win32SerialDevice::Finish(void* overlapped, unsigned long& transferred) {
  DWORD count = 0;
  const BOOL done = GetOverlappedResult(static_cast<HANDLE>(handle_),
                                        static_cast<OVERLAPPED*>(overlapped), &count, TRUE);
  transferred = count;
  return done != 0;
}

long Win32SerialDevice::QueuedBytes() {
  DWORD errors = 0;
  COMSTAT status{};
  // Also lifts the stop that fAbortOnError puts on reads and writes after a line error.
  if (!ClearCommError(static_cast<HANDLE>(handle_), &errors, &status)) return -1;
  return static_cast<long>(status.cbInQue);
}

long Win32SerialDevice::Read(std::uint8_t* buffer, std::size_t size) {
  if (size == 0) return 0;
  // The byte a wait has taken comes first.
  std::size_t taken = 0;
  while (taken < size && !pending_.empty()) {
    buffer[taken++] = pending_.front();
    pending_.pop_front();
  }
  if (taken == size) return static_cast<long>(taken);
  buffer += taken;
  size -= taken;
  const long queued = QueuedBytes();
  if (queued <= 0) return taken > 0 ? static_cast<long>(taken) : queued;
  // Asking for no more than the driver holds makes the read end at once whatever the read
  // time-outs are.
  const DWORD wanted = static_cast<DWORD>(
      static_cast<std::size_t>(queued) < size ? static_cast<std::size_t>(queued) : size);
  OVERLAPPED overlapped = OverlappedFor(ioEvent_);
  DWORD count = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &count, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return -1;
    unsigned long finished = 0;
    if (!Finish(&overlapped, finished)) return taken > 0 ? static_cast<long>(taken) : -1;
    count = finished;
  }
  return static_cast<long>(taken + count);
}

bool Win32SerialDevice::Write(const std::uint8_t* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (size == 0) return true;
  const std::uint64_t limit =
      std::uint64_t{writeTimeouts_.writeTotalMultiplier} * size + writeTimeouts_.writeTotalConstant;
  const bool bounded =
      writeTimeouts_.writeTotalMultiplier != 0 || writeTimeouts_.writeTotalConstant != 0;
  const DWORD waitMs = !bounded            ? INFINITE
                       : limit >= INFINITE ? INFINITE - 1
                                           : static_cast<DWORD>(limit);
  OVERLAPPED overlapped = OverlappedFor(ioEvent_);
  DWORD count = 0;
  const DWORD length = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (WriteFile(static_cast<HANDLE>(handle_), data, length, &count, &overlapped)) {
    written = count;
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(overlapped.hEvent, waitMs) == WAIT_TIMEOUT) {
    // Cut short by the write time-out: what went out so far counts.
    CancelIoEx(static_cast<HANDLE>(handle_), &overlapped);
  }
  unsigned long finished = 0;
  const bool done = Finish(&overlapped, finished);
  written = finished;
  if (done) return true;
  const DWORD error = GetLastError();
  return error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT ||
         error == ERROR_COUNTER_TIMEOUT;
}

bool Win32SerialDevice::Purge(unsigned flags) {
  if (flags & (kPurgeRxAbort | kPurgeRxClear)) pending_.clear();
  return PurgeComm(static_cast<HANDLE>(handle_), flags & kPurgeAll) != 0;
}

bool Win32SerialDevice::WaitReadable(std::uint32_t timeoutMs) {
  if (!pending_.empty()) return true;
  const long queued = QueuedBytes();
  if (queued != 0) return true;  // bytes, or a failure the next Read reports
  if (timeoutMs == 0) return false;
  // A read of one byte with the time-outs that make it end at the first byte or after the
  // constant. WaitCommEvent would not need the byte kept aside, but Wine ends it at once on
  // ports without modem status, such as ptys.
  HANDLE handle = static_cast<HANDLE>(handle_);
  COMMTIMEOUTS saved{};
  if (!GetCommTimeouts(handle, &saved)) return true;
  COMMTIMEOUTS waiting = saved;
  waiting.ReadIntervalTimeout = MAXDWORD;
  waiting.ReadTotalTimeoutMultiplier = MAXDWORD;
  waiting.ReadTotalTimeoutConstant = timeoutMs >= MAXDWORD ? MAXDWORD - 1 : timeoutMs;
  if (!SetCommTimeouts(handle, &waiting)) return true;
  std::uint8_t byte = 0;
  OVERLAPPED overlapped = OverlappedFor(ioEvent_);
  DWORD count = 0;
  bool failed = false;
  if (!ReadFile(handle, &byte, 1, &count, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      failed = true;
    } else {
      // Windows' driver ends the read at the time-out; Wine's does not, so the wait ends it. A
      // byte that comes as it is cancelled is still read.
      const DWORD waitMs = timeoutMs >= INFINITE ? INFINITE - 1 : timeoutMs;
      if (WaitForSingleObject(overlapped.hEvent, waitMs) == WAIT_TIMEOUT) {
        CancelIoEx(handle, &overlapped);
      }
      unsigned long finished = 0;
      if (Finish(&overlapped, finished)) {
        count = finished;
      } else {
        const DWORD error = GetLastError();
        failed = error != ERROR_OPERATION_ABORTED && error != ERROR_TIMEOUT;
        count = 0;
      }
    }
  }
  SetCommTimeouts(handle, &saved);
  if (failed) return true;
  if (count == 1) {
    pending_.push_back(byte);
    return true;
  }
  return QueuedBytes() != 0;
}

std::unique_ptr<SerialDevice> Win32SerialPorts::Open(const std::string& comName) {
  return Win32SerialDevice::Open(comName);
}

bool Win32SerialPorts::List(std::vector<ComPortEntry>& ports) {
  ports.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = 0; index < kMaxValues; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    // 510 bytes of data, and room for the end the registry does not promise.
    wchar_t data[256] = {};
    DWORD dataBytes = 510;
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    const std::wstring text(data, wcsnlen(data, dataBytes / sizeof(wchar_t)));
    const int number = ComNumberOfMapValue(text);
    if (number == 0) continue;
    std::string device;
    for (DWORD i = 0; i < nameLength; ++i) {
      // Driver device names are plain ASCII; anything else is shown as '?'.
      device += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    }
    ports.push_back({number, device});
  }
  RegCloseKey(key);
  return true;
}

}  // namespace tervane::platform
