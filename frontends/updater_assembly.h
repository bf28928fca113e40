#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/run_events.h"
#include "report/service_log.h"
#include "report/update_report.h"
#include "updater/core/command_line.h"
#include "updater/core/message_view.h"
#include "updater/window/update_window.h"
#include "updater/ethernet/ethernet_dialog_view.h"
#include "updater/ethernet/ethernet_dlg.h"
#include "updater/ethernet/firewall_query.h"

#ifdef _WIN32
#include "frontends/win32_firewall_manager.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_serial.h"
#else
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/poll_event_loop.h"
#include "platform/posix/posix_network.h"
#include "platform/posix/termios_serial.h"
#endif

// Where every updater program (tervane-update, TervaneUpdate on Linux and on Windows) is put
// together: the machine's back-ends, then the window with its paths, its views and the reporting.
// The programs' mains keep only what is theirs: their toolkit, console or signals.
namespace tervane {

// The machine the updater reaches units on: COM ports, the HID bus, the network and the
// firewall. On Linux the COM map's ttys, hidraw, POSIX sockets and no firewall to ask; on Windows
// the COM ports, SetupAPI, Winsock and the Windows Firewall.
struct UpdaterMachine {
#ifdef _WIN32
  // The HID bus and the network wait on handles: the Win32 loop.
  using Loop = platform::Win32EventLoop;
  // The loop of a program without a toolkit of its own.
  using PlainLoop = platform::Win32EventLoop;
  using SerialPorts = platform::Win32SerialPorts;
  using HidBus = platform::Win32HidBus;
  using Network = platform::Win32Network;
  using Firewall = Win32FirewallManager;
#else
  using Loop = platform::EventLoop;
  using PlainLoop = platform::PollEventLoop;
  using SerialPorts = platform::PosixSerialPorts;
  using HidBus = platform::HidrawBus;
  using Network = platform::PosixNetwork;
  using Firewall = AbsentFirewallManager;
#endif

  explicit UpdaterMachine(Loop& loop) : loop(loop), hidBus(loop), network(loop) {}
  UpdaterMachine(const UpdaterMachine&) = delete;
  UpdaterMachine& operator=(const UpdaterMachine&) = delete;

  // The fast pace: on Linux every port opened from now on asks its driver for low latency, as a
  // USB-serial adapter's latency timer would add to every exchange. Windows has nothing to set.
  void SetFastPace(bool fast) {
#ifdef _WIN32
    static_cast<void>(fast);
#else
    serialPorts.SetLowLatency(fast);
#endif
  }

  Loop& loop;
  SerialPorts serialPorts;
  HidBus hidBus;
  Network network;
  Firewall firewall;
};

// The update window on `machine` with its HID and Ethernet paths, shown on a program's views and
// reported to `events` (the log with its codes, the boxes, the progress and the run's end). The
// views take the window or its dialogs where they have an Attach for them.
class UpdaterAssembly {
 public:
  template <class WindowView, class PortView, class EthernetView>
  UpdaterAssembly(UpdaterMachine& machine, report::RunEvents& events, WindowView& view,
                  PortView& portView, EthernetView& ethernetView)
      : UpdaterAssembly(machine, events, static_cast<UpdateWindowView&>(view),
                        static_cast<ComPortDialogView&>(portView),
                        static_cast<EthernetDialogView&>(ethernetView), Views{}) {
    // The terminal's window view needs no window; the Qt and Win32 windows pass their buttons on.
    if constexpr (requires { view.Attach(window_); }) view.Attach(window_);
    portView.Attach(window_.comportDlg);
    ethernetView.Attach(*ethernetDialog_);
  }
  UpdaterAssembly(const UpdaterAssembly&) = delete;
  UpdaterAssembly& operator=(const UpdaterAssembly&) = delete;

  CNvFirmwareUpdaterDlg& window() { return window_; }

  // How the run ended, from the end the window recorded.
  report::RunResult Result() const { return report::UpdateResult(window_); }

  // A window program's whole run: the window takes `launch`, is initialised and runs in
  // `runModal` until it closes; then the run's end is recorded. The exit status, always 0 (the
  // result is in the window, the service log and the events).
  int RunWindow(const UpdaterLaunch& launch, const std::function<void()>& runModal);

 private:
  struct Views {};
  UpdaterAssembly(UpdaterMachine& machine, report::RunEvents& events, UpdateWindowView& view,
                  ComPortDialogView& portView, EthernetDialogView& ethernetView, Views);

  report::RunEvents& events_;
  report::ReportingWindowView reportedView_;
  CNvFirmwareUpdaterDlg window_;
  CEthernetDlg* ethernetDialog_ = nullptr;
};

// The start both window programs share, before their window exists: the command line read into
// `launch`, a lone "?" answered with the usage box and a command line that cannot be used with
// the error box, on `boxes`. nullopt to go on, otherwise the program's exit status.
std::optional<int> ReadWindowCommandLine(const std::vector<std::string>& arguments,
                                         MessageView& boxes, UpdaterLaunch& launch);

// --log FILE: the window program's service log, opened before anything touches a unit; when it
// cannot be, the error box on `boxes` and the exit status.
std::optional<int> OpenWindowLog(const UpdaterLaunch& launch, report::RunEvents& events,
                                 std::unique_ptr<report::ServiceLogFile>& log, MessageView& boxes);

}  // namespace tervane
