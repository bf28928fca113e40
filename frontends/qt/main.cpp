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
#include "frontends/qt/update_window_widget.h"
#include "frontends/updater_assembly.h"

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

  QApplication app(argc, argv);
  tervane::qt::SetUpApplication(app);

  tervane::qt::StandaloneMessageView boxes;
  tervane::UpdaterLaunch launch;
  if (const auto ended = tervane::ReadWindowCommandLine(arguments, boxes, launch)) return *ended;

  tervane::qt::QtEventLoop loop;
  tervane::report::RunEvents events(loop.clock());
  std::unique_ptr<tervane::report::ServiceLogFile> log;
  if (const auto ended = tervane::OpenWindowLog(launch, events, log, boxes)) return *ended;
  tervane::UpdaterMachine machine(loop);
  machine.SetFastPace(launch.fast);
  tervane::qt::UpdateWindowWidget widget;
  tervane::qt::ComPortDialog portDialog;
  tervane::qt::EthernetDialog ethernetDialog;
  tervane::UpdaterAssembly updater(machine, events, widget, portDialog, ethernetDialog);

  return updater.RunWindow(launch, [&] {
    if (const char* about = std::getenv("TERVANE_SCREENSHOT_ABOUT"); about != nullptr) {
      loop.Post([&updater] {
        updater.window().OnSysCommand(tervane::CNvFirmwareUpdaterDlg::kAboutCommand);
      });
    }
    widget.RunModal();
  });
}
