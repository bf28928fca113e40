// TervaneUpdate: the firmware updater's window.

#include <windows.h>
// The common controls' header needs windows.h before it.
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "frontends/win32/com_port_dialog.h"
#include "frontends/win32/ethernet_dialog.h"
#include "frontends/win32/loop_dialogs.h"
#include "frontends/win32/message_box.h"
#include "frontends/win32/screenshot_mode.h"
#include "frontends/win32/update_window.h"
#include "frontends/win32_firewall_manager.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_serial.h"
#include "report/service_log.h"
#include "report/update_report.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/hid/hid_update_path.h"
#include "updater/window/update_window.h"

namespace {

// Boxes before the window exists (usage, a wrong command line).
class StandaloneBoxes final : public tervane::MessageView {
 public:
  // There is no log box yet, so log text is dropped.
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    return tervane::win32::ShowMessageBox(nullptr, text, title, style);
  }
};

}  // namespace

// Returns 0 after the usage box or a finished window run, and 1 for a wrong command line, a log
// that cannot be opened or a window that cannot be made. The outcome of the update itself goes to
// events.End, not into the exit code.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The progress bar's class must be registered before a dialog template that holds one is
  // created.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  tervane::win32::ScreenshotMode screenshots;
  // Armed ahead of the first box that can appear, the usage box included.
  screenshots.Arm();

  const std::vector<std::string> arguments = tervane::win32::CommandLineArguments();
  std::vector<const char*> pointers;
  // The pointers lead into the strings of arguments, which must stay alive and unchanged while
  // they are in use.
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const tervane::UpdaterLaunch launch =
      tervane::ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
  if (launch.showUsage) {
    StandaloneBoxes boxes;
    tervane::ShowUsageBox(boxes);
    return 0;
  }
  if (!launch.errorMessage.empty()) {
    StandaloneBoxes boxes;
    boxes.ShowMessageBox(launch.errorMessage, tervane::kCommandLineErrorTitle,
                         tervane::kMbIconError);
    return 1;
  }

  tervane::platform::Win32EventLoop loop;
  // --log FILE: the service log, opened before anything touches a unit.
  tervane::report::RunEvents events(loop.clock());
  // Held at function level, so that an opened log file is still there when events.End runs.
  std::unique_ptr<tervane::report::ServiceLogFile> log;
  std::string logError;
  if (!tervane::report::OpenUpdateWindowLog(launch, events, log, logError)) {
    StandaloneBoxes boxes;
    boxes.ShowMessageBox(logError, tervane::kCommandLineErrorTitle, tervane::kMbIconError);
    return 1;
  }
  // The order of these locals matters: they are destroyed in reverse, so the loop, the devices and
  // the dialogs outlive the logic object built on them further down.
  tervane::win32::DialogContext dialogs = tervane::win32::LoopDialogs(loop, instance);
  tervane::platform::Win32SerialPorts serialPorts;
  tervane::platform::Win32HidBus hidBus(loop);
  tervane::platform::Win32Network network(loop);
  tervane::Win32FirewallManager firewall;
  tervane::win32::UpdateWindow view(dialogs);
  tervane::win32::ComPortDialog portDialog(dialogs);
  tervane::win32::EthernetDialog ethernetDialog(dialogs);
  // Made before the wiring because the port and Ethernet dialogs need its handle as their owner.
  if (view.Create(nullptr) == nullptr) return 1;
  portDialog.SetOwner(view.hwnd());
  ethernetDialog.SetOwner(view.hwnd());

  // The logic talks to the window through this wrapper, while clicks go straight from view to the
  // logic by way of Attach.
  tervane::report::ReportingWindowView reportedView(view, events);
  tervane::CNvFirmwareUpdaterDlg window(reportedView, portDialog, loop, serialPorts);
  tervane::report::ReportLog(window, events);
  view.Attach(window);
  portDialog.Attach(window.comportDlg);
  window.SetHidPath(std::make_unique<tervane::HidUpdatePath>(window, &hidBus));
  auto ethernet =
      std::make_unique<tervane::EthernetUpdatePath>(window, network, firewall, ethernetDialog);
  // Must come before the move below, which leaves ethernet null. The object itself stays where it
  // is; only its ownership passes to window.
  ethernetDialog.Attach(ethernet->dialog());
  window.SetEthernetPath(std::move(ethernet));

  screenshots.SetMainWindow(view.hwnd());
  // The command line's choices are handed over before the opening step runs.
  window.ApplyLaunch(launch);
  window.OnInitDialog();
  // Blocks until the window is ended. The result is read afterwards, while the logic object still
  // exists.
  view.RunModal();
  events.End({tervane::report::UpdateResult(window), 0, 0, {}});
  return 0;
}
