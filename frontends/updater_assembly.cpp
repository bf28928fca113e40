/*
 * Wires the update window to its reporting, its HID and Ethernet paths and the machine's
 * back-ends, and runs it. The two free functions prepare a launch: each returns nullopt to
 * continue, or an exit status after showing a box on `boxes`.
 */
#include "frontends/updater_assembly.h"

#include <utility>

#include "updater/ethernet/ethernet_update_path.h"
#include "updater/hid/hid_update_path.h"

namespace tervane {

// Members are built in declaration order: reportedView_ must come before window_, which is given
// it in place of the bare view.
UpdaterAssembly::UpdaterAssembly(UpdaterMachine& machine, report::RunEvents& events,
                                 UpdateWindowView& view, ComPortDialogView& portView,
                                 EthernetDialogView& ethernetView, Views)
    : events_(events),
      reportedView_(view, events),
      window_(reportedView_, portView, machine.loop, machine.serialPorts) {
  report::ReportLog(window_, events);
  window_.SetHidPath(std::make_unique<HidUpdatePath>(window_, &machine.hidBus));
  auto ethernet = std::make_unique<EthernetUpdatePath>(window_, machine.network, machine.firewall,
                                                       ethernetView);
  // Taken before the move empties `ethernet`; the public constructor attaches the Ethernet view
  // through this pointer.
  ethernetDialog_ = &ethernet->dialog();
  window_.SetEthernetPath(std::move(ethernet));
}

int UpdaterAssembly::RunWindow(const UpdaterLaunch& launch, const std::function<void()>& runModal) {
  window_.ApplyLaunch(launch);
  window_.OnInitDialog();
  runModal();
  // Result() reads the window's recorded end, so this must follow runModal's return.
  events_.End({Result(), 0, 0, {}});
  return 0;
}

std::optional<int> ReadWindowCommandLine(const std::vector<std::string>& arguments,
                                         MessageView& boxes, UpdaterLaunch& launch) {
  std::vector<const char*> pointers;
  // The pointers borrow from `arguments`, which must stay unchanged while they are parsed.
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  launch = ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
  // Usage is tested first, so it wins over an error message and exits with 0.
  if (launch.showUsage) {
    ShowUsageBox(boxes);
    return 0;
  }
  if (!launch.errorMessage.empty()) {
    boxes.ShowMessageBox(launch.errorMessage, kCommandLineErrorTitle, kMbIconError);
    return 1;
  }
  return std::nullopt;
}

std::optional<int> OpenWindowLog(const UpdaterLaunch& launch, report::RunEvents& events,
                                 std::unique_ptr<report::ServiceLogFile>& log, MessageView& boxes) {
  std::string error;
  if (report::OpenUpdateWindowLog(launch, events, log, error)) return std::nullopt;
  boxes.ShowMessageBox(error, kCommandLineErrorTitle, kMbIconError);
  return 1;
}

}  // namespace tervane
