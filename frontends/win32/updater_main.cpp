// TervaneUpdate: the firmware updater's window.

#include <windows.h>
// The common controls' header needs windows.h before it.
#include <commctrl.h>

#include <memory>
#include <string>

#include "frontends/updater_assembly.h"
#include "frontends/win32/com_port_dialog.h"
#include "frontends/win32/ethernet_dialog.h"
#include "frontends/win32/loop_dialogs.h"
#include "frontends/win32/message_box.h"
#include "frontends/win32/screenshot_mode.h"
#include "frontends/win32/update_window.h"

namespace {

// Boxes before the window exists (usage, a wrong command line).
class StandaloneBoxes final : public tervane::MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    return tervane::win32::ShowMessageBox(nullptr, text, title, style);
  }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  tervane::win32::ScreenshotMode screenshots;
  screenshots.Arm();

  StandaloneBoxes boxes;
  tervane::UpdaterLaunch launch;
  if (const auto ended =
          tervane::ReadWindowCommandLine(tervane::win32::CommandLineArguments(), boxes, launch)) {
    return *ended;
  }

  tervane::platform::Win32EventLoop loop;
  tervane::report::RunEvents events(loop.clock());
  std::unique_ptr<tervane::report::ServiceLogFile> log;
  if (const auto ended = tervane::OpenWindowLog(launch, events, log, boxes)) return *ended;
  tervane::win32::DialogContext dialogs = tervane::win32::LoopDialogs(loop, instance);
  tervane::UpdaterMachine machine(loop);
  machine.SetFastPace(launch.fast);
  tervane::win32::UpdateWindow view(dialogs);
  tervane::win32::ComPortDialog portDialog(dialogs);
  tervane::win32::EthernetDialog ethernetDialog(dialogs);
  if (view.Create(nullptr) == nullptr) return 1;
  portDialog.SetOwner(view.hwnd());
  ethernetDialog.SetOwner(view.hwnd());
  screenshots.SetMainWindow(view.hwnd());

  tervane::UpdaterAssembly updater(machine, events, view, portDialog, ethernetDialog);
  return updater.RunWindow(launch, [&view] { view.RunModal(); });
}
