/*
 * Drives a tty as a serial port with Windows-style settings, and finds that tty from a COM name.
 * PosixSerialPorts looks a number up among the ports added by path, then in the COM map, and opens
 * the result as a TermiosSerialDevice. The device translates line settings to and from termios,
 * but keeps the DTR and RTS modes and the time-outs in its own members, because the tty cannot
 * store them. The descriptor is non-blocking throughout: Read returns at once, while Write and
 * WaitReadable do their waiting in poll.
 */
#include "platform/posix/termios_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/posix/tty_sysfs.h"

namespace tervane::platform {
namespace {

struct BaudCode {
  std::uint32_t baud;
  speed_t code;
};

// Serves both directions. A rate that is not here is refused by SetLineSettings, and a tty already
// running at one is reported as 0.
constexpr BaudCode kBauds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool BaudToCode(std::uint32_t baud, speed_t& code) {
  for (const BaudCode& entry : kBauds) {
    if (entry.baud == baud) {
      code = entry.code;
      return true;
    }
  }
  return false;
}

std::uint32_t CodeToBaud(speed_t code) {
  for (const BaudCode& entry : kBauds) {
    if (entry.code == code) return entry.baud;
  }
  return 0;
}

// Gives more than 0 when something is ready, 0 after the time-out and -1 on failure; a negative
// time-out waits without limit. poll reports a hang-up or an error as ready too, even though
// `events` does not ask for them.
int PollFor(int fd, short events, int timeoutMs) {
  pollfd watched{fd, events, 0};
  int ready;
  do {
    ready = poll(&watched, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

}  // namespace

std::unique_ptr<TermiosSerialDevice> TermiosSerialDevice::Open(const std::string& devicePath) {
  // O_NOCTTY keeps the tty from becoming this process's controlling terminal, and O_NONBLOCK keeps
  // open itself from waiting for a carrier. O_CLOEXEC matters for the lock as well: a child
  // program that inherited the descriptor would keep the flock held.
  int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // isatty comes first so that a file that is no terminal is never locked. Closing the descriptor
  // drops the flock when a later step fails.
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<TermiosSerialDevice>(new TermiosSerialDevice(fd));
}

bool TermiosSerialDevice::RequestLowLatency() {
  serial_struct serial{};
  // The driver's settings are read first and written back whole, so the one flag changes and the
  // rest stay as they were.
  if (ioctl(fd_, TIOCGSERIAL, &serial) != 0) return false;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return true;
  serial.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd_, TIOCSSERIAL, &serial) == 0;
}

TermiosSerialDevice::~TermiosSerialDevice() {
  // The exclusive mark stays on the tty while any descriptor is open, so lift it first.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
}

// Reads the live tty, so changes made by other means show up, except for the DTR and RTS modes,
// which come from the last settings applied here.
bool TermiosSerialDevice::GetLineSettings(SerialLineSettings& settings) {
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return false;
  settings = SerialLineSettings{};
  settings.baudRate = CodeToBaud(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      settings.byteSize = 5;
      break;
    case CS6:
      settings.byteSize = 6;
      break;
    case CS7:
      settings.byteSize = 7;
      break;
    default:
      settings.byteSize = 8;
      break;
  }
  if (tio.c_cflag & PARENB) {
    bool odd = tio.c_cflag & PARODD;
    // CMSPAR turns the parity bit into a constant, and PARODD then selects its value: set for
    // mark, clear for space.
    if (tio.c_cflag & CMSPAR) {
      settings.parity = odd ? SerialLineSettings::kMark : SerialLineSettings::kSpace;
    } else {
      settings.parity = odd ? SerialLineSettings::kOdd : SerialLineSettings::kEven;
    }
  }
  settings.stopBits =
      (tio.c_cflag & CSTOPB) ? SerialLineSettings::kTwoStopBits : SerialLineSettings::kOneStopBit;
  settings.parityCheck = tio.c_iflag & INPCK;
  settings.outxCtsFlow = tio.c_cflag & CRTSCTS;
  settings.dtrControl = dtrControl_;
  // While the handshake is on, `rtsControl_` still holds the last manual mode, so the tty's flag
  // has to take precedence here.
  settings.rtsControl =
      settings.outxCtsFlow ? std::uint8_t{SerialLineSettings::kRtsHandshake} : rtsControl_;
  settings.outX = tio.c_iflag & IXON;
  settings.inX = tio.c_iflag & IXOFF;
  settings.xonChar = tio.c_cc[VSTART];
  settings.xoffChar = tio.c_cc[VSTOP];
  return true;
}

// Unsupported settings are refused before the tty is touched. The new termios is built in full and
// set with one call, and the modem lines follow after that has succeeded, so a false return leaves
// the remembered DTR and RTS modes unchanged.
bool TermiosSerialDevice::SetLineSettings(const SerialLineSettings& settings) {
  // termios has no DSR handshake, no 1.5 stop bits and no RTS toggling; refuse rather than
  // pretend.
  if (settings.outxDsrFlow || settings.dsrSensitivity ||
      settings.dtrControl == SerialLineSettings::kDtrHandshake ||
      settings.rtsControl == SerialLineSettings::kRtsToggle ||
      settings.stopBits == SerialLineSettings::kOne5StopBits || settings.byteSize < 5 ||
      settings.byteSize > 8 || settings.parity > SerialLineSettings::kSpace) {
    errno = EINVAL;
    return false;
  }
  speed_t speed;
  if (!BaudToCode(settings.baudRate, speed)) return false;
  // CTS output flow and RTS handshake are one switch on Linux.
  if (settings.outxCtsFlow != (settings.rtsControl == SerialLineSettings::kRtsHandshake)) {
    // CTS flow with RTS merely enabled ends here, and so does RTS handshake without CTS flow.
    errno = EINVAL;
    return false;
  }

  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return false;
  // Binary, raw line: bytes pass untouched both ways.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CREAD turns the receiver on; CLOCAL makes the line ignore the carrier signal, so a device that
  // does not drive it can still be used.
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index within 0 to 3: 5 bits pick CS5 and 8 bits pick CS8.
  tio.c_cflag |= kSizes[settings.byteSize - 5];
  switch (settings.parity) {
    case SerialLineSettings::kOdd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case SerialLineSettings::kEven:
      tio.c_cflag |= PARENB;
      break;
    case SerialLineSettings::kMark:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SerialLineSettings::kSpace:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stopBits == SerialLineSettings::kTwoStopBits) tio.c_cflag |= CSTOPB;
  if (settings.parityCheck) tio.c_iflag |= INPCK;
  if (settings.outxCtsFlow) tio.c_cflag |= CRTSCTS;
  if (settings.outX) tio.c_iflag |= IXON;
  if (settings.inX) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = settings.xonChar;
  tio.c_cc[VSTOP] = settings.xoffChar;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
  // TCSANOW changes the line at once, without waiting for written bytes to go out; a caller that
  // needs them sent at the old settings must see to that first.
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
  ApplyModemLines(settings);
  return true;
}

// Remembers the modes and sets the lines to match. With DTR enabled and RTS disabled, `raise`
// holds TIOCM_DTR and `lower` holds TIOCM_RTS. Under RTS handshake the driver moves RTS itself, so
// neither the line nor the remembered mode is touched.
void TermiosSerialDevice::ApplyModemLines(const SerialLineSettings& settings) {
  dtrControl_ = settings.dtrControl;
  if (settings.rtsControl != SerialLineSettings::kRtsHandshake) rtsControl_ = settings.rtsControl;
  int raise = 0;
  int lower = 0;
  (dtrControl_ == SerialLineSettings::kDtrEnable ? raise : lower) |= TIOCM_DTR;
  if (settings.rtsControl != SerialLineSettings::kRtsHandshake) {
    (rtsControl_ == SerialLineSettings::kRtsEnable ? raise : lower) |= TIOCM_RTS;
  }
  // Pseudo terminals and some adapters have no modem lines; the line setting still holds.
  if (raise != 0) ioctl(fd_, TIOCMBIS, &raise);
  if (lower != 0) ioctl(fd_, TIOCMBIC, &lower);
}

bool TermiosSerialDevice::GetTimeouts(SerialTimeouts& timeouts) {
  timeouts = timeouts_;
  return true;
}

// Storing is enough: Write reads the two write values on each call, and Read never waits.
bool TermiosSerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
  timeouts_ = timeouts;
  return true;
}

// Gives the number of bytes read, 0 when nothing is waiting and -1 when the port has failed.
long TermiosSerialDevice::Read(std::uint8_t* buffer, std::size_t size) {
  if (size == 0) return 0;
  ssize_t n;
  do {
    n = read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<long>(n);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  // A raw tty with VMIN and VTIME 0 reads 0 both when nothing has arrived and when the line
  // was hung up: only the hang-up is a failure of the port.
  pollfd state{fd_, POLLIN, 0};
  if (poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
  return 0;
}

// True does not mean that all was sent: after a time-out the result is true with `written` below
// `size`. On false, `written` still counts the bytes the tty took before the error.
bool TermiosSerialDevice::Write(const std::uint8_t* data, std::size_t size, std::size_t& written) {
  using Clock = std::chrono::steady_clock;
  written = 0;
  // Both values 0 mean no limit. Otherwise the limit covers the whole call: multiplier 2, constant
  // 50 and 100 bytes give 250 ms.
  const bool bounded = timeouts_.writeTotalMultiplier != 0 || timeouts_.writeTotalConstant != 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(
                                           std::uint64_t{timeouts_.writeTotalMultiplier} * size +
                                           timeouts_.writeTotalConstant);
  while (written < size) {
    ssize_t n = write(fd_, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int waitMs = -1;
    if (bounded) {
      // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and end the write
      // before its deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return true;  // cut short by the write time-out
      waitMs = static_cast<int>(left);
    }
    // A poll that timed out is no failure here: the loop tries one more write and then finds the
    // deadline passed.
    if (PollFor(fd_, POLLOUT, waitMs) < 0) return false;
  }
  return true;
}

// Abort and clear come to the same thing, as no read or write outlives its call here. Flags that
// name neither direction succeed without touching the tty.
bool TermiosSerialDevice::Purge(unsigned flags) {
  const bool output = flags & (kPurgeTxAbort | kPurgeTxClear);
  const bool input = flags & (kPurgeRxAbort | kPurgeRxClear);
  if (output && input) return tcflush(fd_, TCIOFLUSH) == 0;
  if (output) return tcflush(fd_, TCOFLUSH) == 0;
  if (input) return tcflush(fd_, TCIFLUSH) == 0;
  return true;
}

// poll takes a signed int and treats a negative one as endless, so 0xFFFFFFFF is cut to 0x7FFFFFFF
// ms, about 24.8 days. A hang-up also gives true, and the Read after it reports the failure.
bool TermiosSerialDevice::WaitReadable(std::uint32_t timeoutMs) {
  constexpr std::uint32_t kLongestPoll = 0x7FFFFFFF;
  return PollFor(fd_, POLLIN,
                 static_cast<int>(timeoutMs < kLongestPoll ? timeoutMs : kLongestPoll)) > 0;
}

// Null for a name that gives no number, a number without a device, or a tty that cannot be opened.
// Added ports are searched first, and the map is asked when none of them has the number.
std::unique_ptr<SerialDevice> PosixSerialPorts::Open(const std::string& comName) {
  int number = ParseComName(comName);
  if (number == 0) return nullptr;
  std::string path;
  for (const ComPortEntry& port : devicePorts_) {
    if (port.number == number) path = port.devicePath;
  }
  if (path.empty()) path = map_.DevicePath(number);
  if (path.empty()) return nullptr;
  std::unique_ptr<TermiosSerialDevice> device = TermiosSerialDevice::Open(path);
  // Where the driver cannot, the port works as it would without: silently.
  if (device && lowLatency_) device->RequestLowLatency();
  return device;
}

// Finds the tty in the same order as Open, so both speak of the same device, but does not open it.
// Empty when the name leads to no tty.
std::string PosixSerialPorts::UsbPortPath(const std::string& comName) {
  const int number = ParseComName(comName);
  if (number == 0) return {};
  std::string path;
  for (const ComPortEntry& port : devicePorts_) {
    if (port.number == number) path = port.devicePath;
  }
  if (path.empty()) path = map_.DevicePath(number);
  return path.empty() ? std::string() : UsbPortOfTty(path, TtySysfsFromEnvironment());
}

bool PosixSerialPorts::List(std::vector<ComPortEntry>& ports) {
  if (!map_.List(ports)) {
    // A map that cannot be listed is a failure only when no ports were added by path; otherwise
    // those make up the list, and anything already in `ports` is dropped.
    if (devicePorts_.empty()) return false;
    ports.clear();
  }
  for (const ComPortEntry& port : devicePorts_) {
    // Removes a map entry with the same number first, so each added port replaces it and the list
    // agrees with what Open would use.
    std::erase_if(ports, [&](const ComPortEntry& listed) { return listed.number == port.number; });
    ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end(),
            [](const ComPortEntry& a, const ComPortEntry& b) { return a.number < b.number; });
  return true;
}

int PosixSerialPorts::AddDevicePort(const std::string& devicePath) {
  std::vector<ComPortEntry> listed;
  List(listed);
  // Counts down past the numbers in use: with 127 and 126 listed the new port gets 125. The path
  // is not examined here, so a bad one shows up when the port is opened.
  for (int number = 127; number >= 1; --number) {
    const bool taken = std::any_of(listed.begin(), listed.end(),
                                   [&](const ComPortEntry& port) { return port.number == number; });
    if (taken) continue;
    devicePorts_.push_back({number, devicePath});
    return number;
  }
  return 0;
}

}  // namespace tervane::platform
