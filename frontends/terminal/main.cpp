// tervane-update: the firmware updater in a terminal.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/terminal/attached_list.h"
#include "frontends/terminal/device_path_ports.h"
#include "frontends/terminal/guide_page.h"
#include "frontends/terminal/run_records.h"
#include "frontends/terminal/terminal_ethernet_dialog_view.h"
#include "frontends/terminal/terminal_input.h"
#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_port_dialog_view.h"
#include "frontends/terminal/terminal_run.h"
#include "frontends/terminal/terminal_window_view.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/poll_event_loop.h"
#include "platform/posix/posix_network.h"
#include "platform/posix/termios_serial.h"
#include "platform/posix/tty_sysfs.h"
#include "report/update_report.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/hid/hid_update_path.h"
#include "updater/window/update_window.h"

namespace {

using namespace tervane;
using namespace tervane::terminal;

// Write end of the pipe through which SIGINT and SIGTERM reach the event loop.
int g_signalPipe = -1;

void OnStopSignal(int /*signal*/) {
  const int savedErrno = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t ignored = write(g_signalPipe, &byte, 1);
  errno = savedErrno;
}

// The read end, or -1 when no pipe could be made (the signals then keep their default).
int InstallStopSignals() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  g_signalPipe = fds[1];
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarting keeps port reads and writes from failing half way; a second signal, when the
  // first one's Stop is stuck, ends the program the default way.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return fds[0];
}

}  // namespace

int main(int argc, char* argv[]) {
  TerminalOptions options;
  UpdaterLaunch launch;
  platform::PosixSerialPorts serialPorts;
  std::vector<std::string> portNotes;
  const auto devicePathsAsPorts = [&](std::vector<std::string>& arguments) {
    return TakeDevicePathsAsPorts(arguments, serialPorts, platform::TtySysfsFromEnvironment(),
                                  portNotes);
  };
  if (const std::optional<int> ended = ReadTerminalCommandLine(
          argc, argv, options, launch, std::cout, std::cerr, devicePathsAsPorts)) {
    return *ended;
  }
  if (options.list) return RunAttachedList(options.network, options.json, std::cout, std::cerr);
  for (const std::string& note : portNotes) std::cerr << "tervane-update: " << note << '\n';

  // At the fast pace a USB-serial adapter's latency timer would add to every exchange.
  serialPorts.SetLowLatency(launch.fast);
  const int signalPipe = InstallStopSignals();
  const bool stdinIsTerminal = isatty(STDIN_FILENO) == 1;
  const BoxAnswers answers = options.yes       ? BoxAnswers::kYes
                             : options.no      ? BoxAnswers::kNo
                             : stdinIsTerminal ? BoxAnswers::kAsk
                                               : BoxAnswers::kSafeDefault;

  platform::PollEventLoop loop;
  platform::HidrawBus hidBus(loop);
  // A --hid port with no bootloader on it is a wrong command line: refused before a record is
  // begun or anything opened.
  if (options.hidPort) {
    if (const std::string error =
            CheckHidPortOption(hidBus, serialPorts, *options.hidPort, launch.chosenPort);
        !error.empty()) {
      std::cerr << "tervane-update: " << ToTerminalText(error) << '\n';
      return kExitUsage;
    }
  }
  RunRecords records(loop.clock());
  if (const std::optional<int> ended = BeginUpdateRecords(records, options, launch, std::cerr)) {
    return *ended;
  }
  platform::PosixNetwork network(loop);
  AbsentFirewallManager firewall;
  TerminalInput input(STDIN_FILENO, signalPipe);
  // With --json stdout is the events' and the text goes to stderr, without a status line.
  TerminalOutput output(std::cout, !options.json && isatty(STDOUT_FILENO) == 1);
  TerminalWindowView view(loop, output, input, answers);
  report::ReportingWindowView reportedView(view, records.events());
  TerminalPortDialogView portView(loop, output, input, stdinIsTerminal);
  TerminalEthernetDialogView ethernetView(loop, output, input, stdinIsTerminal, options.target);

  int status = kExitNotCompleted;
  std::string guide;
  {
    CNvFirmwareUpdaterDlg window(reportedView, portView, loop, serialPorts);
    report::ReportLog(window, records.events());
    portView.Attach(window.comportDlg);
    window.SetHidPath(std::make_unique<HidUpdatePath>(window, &hidBus));
    auto ethernet = std::make_unique<EthernetUpdatePath>(window, network, firewall, ethernetView);
    ethernetView.Attach(ethernet->dialog());
    window.SetEthernetPath(std::move(ethernet));
    view.SetAfterAskedBox([&portView, &ethernetView] {
      portView.Reprompt();
      ethernetView.Reprompt();
    });
    window.ApplyLaunch(launch);
    TerminalUpdateRun run(window, loop);
    if (signalPipe >= 0) {
      loop.Watch(signalPipe, platform::EventLoop::kReadable, [&](unsigned) {
        char drained[16];
        while (read(signalPipe, drained, sizeof drained) > 0) {
        }
        // The Ethernet dialog's own Stop ends its modal run first (the update is then aborted,
        // code 55); Quit follows from the window's run.
        if (ethernetView.Stop()) {
          loop.Post([&run] { run.Interrupt(); });
          return;
        }
        run.Interrupt();
      });
    }
    status = run.Run();
    const report::RunResult result = report::UpdateResult(window);
    guide = UpdateGuideLink(result, records.events().messages());
    records.End(result, status, guide);
  }
  output.Finish();
  // After the last log line; with --json the end event carries it instead.
  if (!options.json) PrintGuideLine(std::cerr, guide);
  return status;
}
