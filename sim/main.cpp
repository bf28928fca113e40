// tervane-sim: one simulated serial unit on a pseudo terminal, in real time; a unit whose
// bootloader is a USB HID device (8750) also shows that device, when it is up, as a sysfs entry
// and a hidraw node in a FUSE mount. A network unit (180) runs on sockets instead, on a poll()
// event loop. A light source (--light) answers the device utility library on a pty.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/poll_event_loop.h"
#include "platform/posix/posix_network.h"
#include "sim/fuse_hid_unit.h"
#include "sim/serial_line.h"
#include "sim/sim_options.h"
#include "sim/simulated_light_source.h"
#include "sim/simulated_network_unit.h"
#include "sim/simulated_unit.h"
#include "sim/socket_network_unit.h"
#include "version/version.h"

namespace {

using tervane::sim::FuseHidUnit;
using tervane::sim::SimOptions;
using tervane::sim::SimulatedUnit;

// After the HID bootloader's restart with --exit-after-run, the updater has this long to close
// its handles on the node before the mount goes.
constexpr std::uint64_t kHidCloseWaitMs = 2000;

int g_stopPipe[2] = {-1, -1};

// What the signal pipe carries: a stop (SIGINT, SIGTERM, SIGHUP), or SIGUSR1's request to write
// the --dump file now and run on, as a look at a unit's memory in the middle of its life.
constexpr char kStopByte = 1;
constexpr char kDumpByte = 2;

void OnStopSignal(int) {
  // Nothing to do if the pipe is full: a stop is already pending.
  [[maybe_unused]] ssize_t ignored = write(g_stopPipe[1], &kStopByte, 1);
}

void OnDumpSignal(int) {
  [[maybe_unused]] ssize_t ignored = write(g_stopPipe[1], &kDumpByte, 1);
}

// Takes what the signal pipe holds: true when a stop is among it; `dump` set when a dump is.
bool TakeSignals(bool& dump) {
  char bytes[16];
  bool stop = false;
  for (ssize_t n = read(g_stopPipe[0], bytes, sizeof bytes); n > 0;
       n = read(g_stopPipe[0], bytes, sizeof bytes)) {
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == kDumpByte) {
        dump = true;
      } else {
        stop = true;
      }
    }
  }
  return stop;
}

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// How long until NowMs() reaches `atMs`; zero when it has.
timespec TimeUntil(std::uint64_t atMs) {
  using namespace std::chrono;
  const auto left = milliseconds(atMs) - steady_clock::now().time_since_epoch();
  const std::int64_t ns = std::max<std::int64_t>(duration_cast<nanoseconds>(left).count(), 0);
  constexpr std::int64_t kSecondNs = 1000000000;
  return timespec{static_cast<time_t>(std::min<std::int64_t>(ns / kSecondNs, 1 << 30)),
                  static_cast<long>(ns % kSecondNs)};
}

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string ShownBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    out += hex;
  }
  return out;
}

// Writes everything to the master side; the slave's input queue drains as the updater reads.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      // Nobody reads the slave: the reply is lost, as on a line with no listener.
      if (poll(&out, 1, 1000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// DIR/COM<n> -> the pty, so the updater's COM map finds the unit. A leftover link whose
// target is gone is taken over; anything else of that name is left alone.
bool MakeComLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) {
    struct stat pointed {};
    if (!S_ISLNK(info.st_mode) || stat(link.c_str(), &pointed) == 0) {
      error = link + " already exists";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = "cannot create " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void RemoveComLink(const std::string& link, const std::string& target) {
  char pointed[4096];
  ssize_t n = readlink(link.c_str(), pointed, sizeof pointed - 1);
  if (n < 0) return;
  pointed[n] = '\0';
  if (target == pointed) unlink(link.c_str());
}

// Closing the master discards what the slave has not read yet, so after the last reply the
// simulator lets go of its own slave descriptor and waits for the updater to close the port
// (the master then reports a hang-up). Bounded, so a reader that is gone does not hold the
// exit up.
void WaitForReaderToClose(int master, int& slave) {
  close(slave);
  slave = -1;
  pollfd watched{master, 0, 0};
  const std::uint64_t until = NowMs() + 2000;
  for (std::uint64_t now = NowMs(); now < until; now = NowMs()) {
    // Only a hang-up or an error can be reported: nothing else is asked for.
    if (poll(&watched, 1, static_cast<int>(until - now)) > 0) return;
  }
}

// A folder option, else the environment variable, else "".
std::string FolderOrEnvironment(const std::string& given, const char* variable) {
  if (!given.empty()) return given;
  const char* env = std::getenv(variable);
  return env ? env : "";
}

std::string ShownHidReport(const tervane::sim::SimulatedHidBootloader::Received& report) {
  char text[64];
  std::snprintf(text, sizeof text, "hid: report %02X address %X count %u%s", report.command,
                static_cast<unsigned>(report.address), static_cast<unsigned>(report.count),
                report.whileBusy ? " (busy erasing: lost)" : "");
  return text;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool InstallStopSignals() {
  if (pipe(g_stopPipe) != 0) return false;
  fcntl(g_stopPipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(g_stopPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(g_stopPipe[1], F_SETFD, FD_CLOEXEC);
  fcntl(g_stopPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction dumpAction {};
  dumpAction.sa_handler = OnDumpSignal;
  sigemptyset(&dumpAction.sa_mask);
  dumpAction.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &dumpAction, nullptr);
  return true;
}

// After the finish request with --exit-after-run, the unit stays this long for a repeated
// request and its own late reply.
constexpr std::uint32_t kNetworkExitWaitMs = 500;

// A network unit (protocol 180) on the machine's sockets until a stop signal, --exit-after-run
// or --idle-exit ends it; then --dump gets the update file it received.
int RunNetworkUnit(const SimOptions& options) {
  using tervane::platform::EventLoop;
  if (!InstallStopSignals()) return 1;
  tervane::platform::PollEventLoop loop;
  tervane::platform::PosixNetwork network(loop);
  tervane::sim::SimulatedNetworkUnit unit(options.network.config);
  unit.faults() = options.network.faults;
  tervane::sim::SocketNetworkUnit sockets(loop, network, unit);
  if (options.verbose) {
    sockets.SetLog([](const std::string& line) { std::cerr << line << '\n'; });
  }
  std::string error;
  if (!sockets.Start(error)) {
    std::cerr << "tervane-sim: " << error << '\n';
    return 1;
  }

  constexpr EventLoop::TimerId kIdleTimer = 1;
  constexpr EventLoop::TimerId kExitTimer = 2;
  const std::uint32_t idleMs = options.idleExitSeconds * 1000;
  const auto restartIdle = [&] {
    if (idleMs != 0) loop.SetTimer(kIdleTimer, idleMs, [&](EventLoop::TimerId) { loop.Quit(0); });
  };
  restartIdle();
  bool exitPlanned = false;
  sockets.SetActivityHandler([&] {
    restartIdle();
    if (options.exitAfterRun && unit.finished() && !exitPlanned) {
      exitPlanned = true;
      loop.SetTimer(kExitTimer, kNetworkExitWaitMs, [&](EventLoop::TimerId) {
        if (!sockets.Sending()) loop.Quit(0);
      });
    }
  });
  const auto dumpReceived = [&] {
    const std::vector<std::uint8_t>& file = unit.receivedFile();
    return WriteTextFile(options.dumpPath, std::string(file.begin(), file.end()));
  };
  loop.Watch(g_stopPipe[0], EventLoop::kReadable, [&](unsigned) {
    bool dump = false;
    if (TakeSignals(dump)) loop.Quit(0);
    if (dump && !options.dumpPath.empty()) dumpReceived();
  });

  std::cout << options.network.config.address << std::endl;
  const int ended = loop.Run();
  if (ended == tervane::platform::PollEventLoop::kPollFailed) {
    std::cerr << "tervane-sim: the event loop failed: " << std::strerror(errno) << '\n';
  }

  if (options.verbose) {
    std::cerr << "network unit: " << unit.commands().size() << " commands, " << unit.dataRequests()
              << " data requests, " << unit.receivedFile().size() << " bytes received"
              << (unit.finished() ? ", finished" : "") << '\n';
  }
  if (!options.dumpPath.empty()) {
    if (!dumpReceived()) {
      std::cerr << "tervane-sim: cannot write " << options.dumpPath << '\n';
      return 1;
    }
  }
  return ended == tervane::platform::PollEventLoop::kPollFailed ? 1 : 0;
}

// A pseudo terminal for the unit, its slave side (`name`) raw at 19,200 baud. False, with a
// message, when none can be had.
bool OpenUnitPty(int& master, int& slave, char (&name)[256]) {
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::cerr << "tervane-sim: cannot open a pseudo terminal: " << std::strerror(errno) << '\n';
    return false;
  }
  // Raw before anyone opens it: the master must never see an echo of what the updater writes.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  tcsetattr(slave, TCSANOW, &tio);
  // Our own slave descriptor stays open, so the master never sees a hang-up between the
  // updater's opens of the port.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  return true;
}

// With --com, links DIR/COM<n> to the pty and names the link in `comLink`. The exit status to
// leave with when that fails, else 0.
int LinkComPort(const SimOptions& options, const std::string& slaveName, std::string& comLink) {
  if (options.comNumber == 0) return 0;
  const std::string dir = FolderOrEnvironment(options.comDir, "TERVANE_COM_DIR");
  if (dir.empty()) {
    std::cerr << "tervane-sim: --com needs --com-dir or TERVANE_COM_DIR\n";
    return 2;
  }
  comLink = dir + "/COM" + std::to_string(options.comNumber);
  std::string error;
  if (!MakeComLink(comLink, slaveName, error)) {
    std::cerr << "tervane-sim: " << error << '\n';
    comLink.clear();
    return 1;
  }
  return 0;
}

// A light source on a pty until a stop signal or --idle-exit ends it.
int RunLightSource(const SimOptions& options) {
  int master = -1;
  int slave = -1;
  char slaveName[256] = {};
  if (!OpenUnitPty(master, slave, slaveName)) return 1;
  if (!InstallStopSignals()) return 1;
  std::string comLink;
  if (const int failed = LinkComPort(options, slaveName, comLink); failed != 0) return failed;
  tervane::sim::SimulatedLightSource light(options.light.config);
  light.faults() = options.light.faults;
  std::cout << slaveName << std::endl;

  std::size_t linesShown = 0;
  std::uint64_t lastActivity = NowMs();
  for (;;) {
    int timeout = -1;
    if (options.idleExitSeconds != 0) {
      const std::uint64_t deadline = lastActivity + options.idleExitSeconds * 1000ull;
      const std::uint64_t now = NowMs();
      if (deadline <= now) break;
      timeout = static_cast<int>(deadline - now);
    }
    pollfd watched[2] = {{master, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    const int ready = poll(watched, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) {
      bool dump = false;
      if (TakeSignals(dump)) break;
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    std::uint8_t buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      std::cerr << "tervane-sim: pseudo terminal failed: " << std::strerror(errno) << '\n';
      break;
    }
    lastActivity = NowMs();
    const std::vector<std::uint8_t> reply = light.OnBytes(buffer, static_cast<std::size_t>(n));
    if (options.verbose) {
      for (; linesShown < light.receivedLines().size(); ++linesShown) {
        std::cerr << "line: " << Shown(light.receivedLines()[linesShown]) << '\n';
      }
      if (!reply.empty()) std::cerr << "reply: " << ShownBytes(reply) << '\n';
    }
    WriteAll(master, reply);
  }
  if (!comLink.empty()) RemoveComLink(comLink, slaveName);
  close(master);
  close(slave);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Before the options are read: an image named beside it is not opened.
  if (tervane::sim::AsksForProgramVersion(args)) {
    std::cout << "tervane-sim " << tervane::Version() << '\n';
    return 0;
  }
  SimOptions options;
  std::string error;
  if (!tervane::sim::ParseSimOptions(args, options, error)) {
    std::cerr << "tervane-sim: " << error << '\n' << tervane::sim::SimUsage();
    return 2;
  }
  if (options.help) {
    std::cout << tervane::sim::SimUsage();
    return 0;
  }
  if (options.light.on && !options.light.unit) return RunLightSource(options);
  if (options.config.protocol == 180) return RunNetworkUnit(options);

  int master = -1;
  int slave = -1;
  char slaveName[256] = {};
  if (!OpenUnitPty(master, slave, slaveName)) return 1;

  if (!InstallStopSignals()) return 1;

  SimulatedUnit unit(options.config);
  unit.faults() = options.faults;

  // The HID bootloader's node folder is mounted before anything else is made, so a failed
  // mount leaves nothing behind.
  std::unique_ptr<FuseHidUnit> hid;
  std::optional<std::uint64_t> hidUpAtMs;       // when the bootloader comes onto the bus
  std::optional<std::uint64_t> hidRestartedMs;  // when it restarted, with --exit-after-run
  if (unit.HidBootloader()) {
    tervane::sim::HidSimOptions hidOptions = options.hid;
    hidOptions.sysfs = FolderOrEnvironment(hidOptions.sysfs, "TERVANE_HID_SYSFS");
    hidOptions.dev = FolderOrEnvironment(hidOptions.dev, "TERVANE_HID_DEV");
    if (hidOptions.sysfs.empty() || hidOptions.dev.empty()) {
      std::cerr << "tervane-sim: a HID bootloader needs --hid-sysfs and --hid-dev, or "
                   "TERVANE_HID_SYSFS and TERVANE_HID_DEV\n";
      return 2;
    }
    hid = std::make_unique<FuseHidUnit>(hidOptions, NowMs);
    hid->SetVerbose(options.verbose);
    if (!hid->Start(error)) {
      std::cerr << "tervane-sim: " << error << '\n';
      return 1;
    }
    unit.SetHidBootloaderHandler([&hidUpAtMs](std::uint64_t upAtMs) { hidUpAtMs = upAtMs; });
    hid->SetRestartHandler([&](std::uint64_t nowMs) {
      unit.RestartFromHidBootloader(nowMs);
      if (options.exitAfterRun) hidRestartedMs = nowMs;
    });
    if (options.config.startInBootloader) hid->Appear();
  }

  std::string comLink;
  if (const int failed = LinkComPort(options, slaveName, comLink); failed != 0) return failed;

  std::cout << slaveName << std::endl;

  std::multimap<std::uint64_t, std::vector<std::uint8_t>> outgoing;
  unit.SetSender([&outgoing](std::vector<std::uint8_t> bytes, std::uint32_t delayMs) {
    outgoing.emplace(NowMs() + delayMs, std::move(bytes));
  });

  // What the updater writes reaches the unit at the line's pace. The control pod holds the
  // sender with XOFF, which the pty's own flow control carries: its bytes go to it as they come.
  const bool pod = options.config.protocol == 100 || options.config.protocol == 150;
  tervane::sim::SerialLineIn line;
  // The pty's master reads the settings of the program's side: its IXON is its XOFF at work.
  if (pod) {
    unit.SetSenderHeedsXoff([master] {
      termios settings{};
      return tcgetattr(master, &settings) == 0 && (settings.c_iflag & IXON) != 0;
    });
  }

  // What --dump gets: a control pod's NVM as the binary file the updater sends, else the memory
  // as Intel HEX in the image's byte addresses.
  const auto memoryDump = [&]() -> std::string {
    if (pod) {
      const std::vector<std::uint8_t> nvm = unit.PodNvmImage();
      return std::string(nvm.begin(), nvm.end());
    }
    return hid ? hid->unit().memory().ToIntelHex() : unit.memory().ToIntelHex();
  };

  std::size_t linesShown = 0;
  std::size_t framesShown = 0;
  std::size_t hidReportsShown = 0;
  std::uint64_t lastActivity = NowMs();
  bool stop = false;
  bool ranNewApplication = false;
  while (!stop) {
    std::uint64_t now = NowMs();
    if (const std::vector<std::uint8_t> arrived = line.Arrived(now); !arrived.empty()) {
      unit.OnBytes(arrived.data(), arrived.size(), now);
    }
    while (!outgoing.empty() && outgoing.begin()->first <= now) {
      if (options.verbose) std::cerr << "reply: " << ShownBytes(outgoing.begin()->second) << '\n';
      WriteAll(master, outgoing.begin()->second);
      outgoing.erase(outgoing.begin());
    }
    if (hid) {
      if (hidUpAtMs && *hidUpAtMs <= now) {
        hidUpAtMs.reset();
        hid->Appear();
      }
      hid->node().Deliver();
    }
    if (options.exitAfterRun && unit.ranAfterProgramming() && outgoing.empty()) {
      ranNewApplication = true;
      break;
    }
    now = NowMs();
    if (hidRestartedMs &&
        (hid->node().OpenHandles() == 0 || now >= *hidRestartedMs + kHidCloseWaitMs)) {
      break;
    }
    // The earliest of the instants the loop must wake for, to the microsecond: a report or a
    // byte due at a millisecond is not taken a millisecond late; none: no time-out.
    std::optional<std::uint64_t> wakeMs;
    const auto wakeAt = [&wakeMs](std::uint64_t at) {
      wakeMs = wakeMs ? std::min(*wakeMs, at) : at;
    };
    if (!outgoing.empty()) wakeAt(outgoing.begin()->first);
    if (const auto due = line.NextArrivalMs()) wakeAt(*due);
    if (hidUpAtMs) wakeAt(*hidUpAtMs);
    if (hid) {
      if (const auto due = hid->node().NextDueMs()) wakeAt(*due);
    }
    if (hidRestartedMs) wakeAt(*hidRestartedMs + kHidCloseWaitMs);
    if (options.idleExitSeconds != 0) {
      const std::uint64_t deadline = lastActivity + options.idleExitSeconds * 1000ull;
      if (deadline <= now) break;
      wakeAt(deadline);
    }
    // poll() skips a negative descriptor: the slot stays when there is no mount.
    pollfd watched[3] = {
        {master, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}, {hid ? hid->node().fd() : -1, POLLIN, 0}};
    timespec timeout{};
    if (wakeMs) timeout = TimeUntil(*wakeMs);
    const int ready = ppoll(watched, 3, wakeMs ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) {
      bool dump = false;
      stop = TakeSignals(dump);
      if (dump && !options.dumpPath.empty()) WriteTextFile(options.dumpPath, memoryDump());
    }
    if (watched[2].revents != 0) {
      lastActivity = NowMs();
      if (!hid->node().OnReadable()) {
        std::cerr << "tervane-sim: the HID node's mount is gone\n";
        stop = true;
      }
    }
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        lastActivity = NowMs();
        if (pod) {
          unit.OnBytes(buffer, static_cast<std::size_t>(n), lastActivity);
        } else {
          line.Write(buffer, static_cast<std::size_t>(n), lastActivity);
        }
      } else if ((n == 0 && (watched[0].revents & POLLHUP)) ||
                 (n < 0 && errno != EAGAIN && errno != EINTR)) {
        std::cerr << "tervane-sim: pseudo terminal failed: " << std::strerror(errno) << '\n';
        stop = true;
      }
    }
    if (options.verbose) {
      for (; linesShown < unit.receivedLines().size(); ++linesShown) {
        std::cerr << "line: " << Shown(unit.receivedLines()[linesShown]) << '\n';
      }
      for (; framesShown < unit.receivedFrames().size(); ++framesShown) {
        std::cerr << "frame: " << ShownBytes(unit.receivedFrames()[framesShown]) << '\n';
      }
      for (; hid && hidReportsShown < hid->unit().received().size(); ++hidReportsShown) {
        std::cerr << ShownHidReport(hid->unit().received()[hidReportsShown]) << '\n';
      }
    }
  }

  if (ranNewApplication) WaitForReaderToClose(master, slave);
  // Unmounted before anything else: nothing may wait on the node once the simulator is gone.
  if (hid) hid->Stop();

  int status = 0;
  // A control pod's memory is its NVM, dumped as the binary file the updater sends.
  if (pod && options.verbose) {
    std::cerr << "pod: " << unit.podXoffCount() << " XOFF sent, " << unit.podBytesDuringXoff()
              << " bytes came during XOFF\n";
  }
  if (!options.dumpPath.empty() && !WriteTextFile(options.dumpPath, memoryDump())) {
    std::cerr << "tervane-sim: cannot write " << options.dumpPath << '\n';
    status = 1;
  }
  if (!options.linesPath.empty()) {
    std::string text;
    for (const std::string& line : unit.uploadedLines()) text += line + "\n";
    if (!WriteTextFile(options.linesPath, text)) {
      std::cerr << "tervane-sim: cannot write " << options.linesPath << '\n';
      status = 1;
    }
  }
  if (!comLink.empty()) RemoveComLink(comLink, slaveName);
  close(master);
  if (slave >= 0) close(slave);
  return status;
}
