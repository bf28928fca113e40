// TervaneUpdate: the firmware updater's window.

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frontends/qt/application_setup.h"
#include "frontends/qt/com_port_dialog.h"
#include "frontends/qt/ethernet_dialog.h"
#include "frontends/qt/message_box.h"
#include "frontends/qt/qt_event_loop.h"
#include "frontends/qt/screenshot_mode.h"
#include "frontends/qt/update_window_widget.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/posix_network.h"
#include "platform/posix/termios_serial.h"
#include "report/service_log.h"
#include "report/update_report.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/hid/hid_update_path.h"
#include "updater/window/update_window.h"

// Fontconfig and the D-Bus library (used by Qt on a desktop) keep a few allocations for the
// life of the process on purpose; a sanitizer build would report them at every exit. Only read
// by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char* argv[]) {
  // QApplication takes the arguments it knows (-style, -platform, ...) out of argv; the updater's
  // own arguments are read from a copy, so that a file named like one of those is still a file.
  const std::vector<std::string> arguments(argv, argv + argc);
  std::vector<const char*> argumentPointers;
  for (const std::string& argument : arguments) argumentPointers.push_back(argument.c_str());

  QApplication app(argc, argv);
  tervane::qt::SetUpApplication(app);

  const tervane::UpdaterLaunch launch =
      tervane::ParseCommandLine(static_cast<int>(argumentPointers.size()), argumentPointers.data());
  if (launch.showUsage) {
    tervane::qt::StandaloneMessageView boxes;
    tervane::ShowUsageBox(boxes);
    return 0;
  }
  if (!launch.errorMessage.empty()) {
    tervane::qt::StandaloneMessageView boxes;
    boxes.ShowMessageBox(launch.errorMessage, tervane::kCommandLineErrorTitle,
                         tervane::kMbIconError);
    return 1;
  }

  tervane::qt::QtEventLoop loop;
  // --log FILE: the service log, opened before anything touches a unit.
  tervane::report::RunEvents events(loop.clock());
  std::unique_ptr<tervane::report::ServiceLogFile> log;
  std::string logError;
  if (!tervane::report::OpenUpdateWindowLog(launch, events, log, logError)) {
    tervane::qt::StandaloneMessageView boxes;
    boxes.ShowMessageBox(logError, tervane::kCommandLineErrorTitle, tervane::kMbIconError);
    return 1;
  }
  tervane::platform::PosixSerialPorts serialPorts;
  // At the fast pace a USB-serial adapter's latency timer would add to every exchange.
  serialPorts.SetLowLatency(launch.fast);
  tervane::platform::HidrawBus hidBus(loop);
  tervane::platform::PosixNetwork network(loop);
  tervane::AbsentFirewallManager firewall;
  tervane::qt::UpdateWindowWidget widget;
  tervane::qt::ComPortDialog portDialog;
  tervane::qt::EthernetDialog ethernetDialog;
  tervane::report::ReportingWindowView reportedView(widget, events);
  tervane::CNvFirmwareUpdaterDlg window(reportedView, portDialog, loop, serialPorts);
  tervane::report::ReportLog(window, events);
  widget.Attach(window);
  portDialog.Attach(window.comportDlg);
  window.SetHidPath(std::make_unique<tervane::HidUpdatePath>(window, &hidBus));
  auto ethernet =
      std::make_unique<tervane::EthernetUpdatePath>(window, network, firewall, ethernetDialog);
  ethernetDialog.Attach(ethernet->dialog());
  window.SetEthernetPath(std::move(ethernet));

  window.ApplyLaunch(launch);
  window.OnInitDialog();
  if (const char* about = std::getenv("TERVANE_SCREENSHOT_ABOUT"); about != nullptr) {
    loop.Post([&window]() { window.OnSysCommand(tervane::CNvFirmwareUpdaterDlg::kAboutCommand); });
  }
  widget.RunModal();
  events.End({tervane::report::UpdateResult(window), 0, 0, {}});
  return 0;
}
