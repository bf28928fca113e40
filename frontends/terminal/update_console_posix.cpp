#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "frontends/terminal/device_path_ports.h"
#include "frontends/terminal/update_console.h"
#include "platform/posix/tty_sysfs.h"

namespace tervane::terminal {
namespace {

// The pipe through which SIGINT and SIGTERM reach the event loop; -1 when none could be made
// (the signals then keep their default).
int g_signalPipeRead = -1;
int g_signalPipeWrite = -1;

void OnStopSignal(int /*signal*/) {
  const int savedErrno = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t ignored = write(g_signalPipeWrite, &byte, 1);
  errno = savedErrno;
}

}  // namespace

std::vector<std::string> StartConsole(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

UpdaterArgumentRewriter DevicePathsAsPorts(UpdaterMachine& machine,
                                           std::vector<std::string>& notes) {
  return [&machine, &notes](std::vector<std::string>& arguments) {
    return TakeDevicePathsAsPorts(arguments, machine.serialPorts,
                                  platform::TtySysfsFromEnvironment(), notes);
  };
}

void CatchStopRequests() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  g_signalPipeRead = fds[0];
  g_signalPipeWrite = fds[1];
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarting keeps port reads and writes from failing half way; a second signal, when the
  // first one's Stop is stuck, ends the program the default way.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

bool OutputTakesEscapes() {
  return isatty(STDOUT_FILENO) == 1;
}

TerminalInput ConsoleInput() {
  return TerminalInput(STDIN_FILENO, g_signalPipeRead);
}

void WatchStopRequests(UpdaterMachine::Loop& loop, std::function<void()> onStop) {
  if (g_signalPipeRead < 0) return;
  loop.Watch(g_signalPipeRead, platform::EventLoop::kReadable,
             [onStop = std::move(onStop)](unsigned) {
               char drained[16];
               while (read(g_signalPipeRead, drained, sizeof drained) > 0) {
               }
               onStop();
             });
}

}  // namespace tervane::terminal
