// Korvel-Imvera-Quelar-Update: the host setup assistant's window.

#include <windows.h>
// The common controls' header needs windows.h before it.
#include <commctrl.h>
#include <winsock2.h>

#include <memory>
#include <string>

#include "frontends/setup_machine.h"
#include "frontends/win32/loop_dialogs.h"
#include "frontends/win32/message_box.h"
#include "frontends/win32/resource_ids.h"
#include "frontends/win32/screenshot_mode.h"
#include "frontends/win32/setup_window.h"
#include "platform/win32/win32_event_loop.h"
#include "report/service_log.h"
#include "report/setup_report.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
  InitCommonControlsEx(&controls);
  // Also the boxes shown before the window, such as a service log that cannot be kept.
  tervane::win32::ScreenshotMode screenshots;
  screenshots.Arm();

  // The sockets layer is of no use to the assistant's own work, but a machine without it is
  // not one to set up.
  WSADATA sockets;
  if (WSAStartup(MAKEWORD(1, 1), &sockets) != 0) {
    wchar_t text[128] = {};
    LoadStringW(instance, IDS_SOCKETS_FAILED, text, 128);
    MessageBoxW(nullptr, text, L"Korvel-Imvera-Quelar-Update", MB_OK);
    return 1;
  }

  // --log FILE: the service log, opened before the checks read the machine.
  std::string logFile;
  std::string error =
      tervane::report::ReadSetupWindowArguments(tervane::win32::CommandLineArguments(), logFile);
  tervane::platform::Win32EventLoop loop;
  tervane::win32::DialogContext dialogs = tervane::win32::LoopDialogs(loop, instance);
  tervane::SetupMachine machine("TervaneUpdate.exe");
  const tervane::setup::SetupServices services = machine.Services();
  tervane::report::RunEvents events(services.clock);
  std::unique_ptr<tervane::report::ServiceLogFile> log;
  if (error.empty()) tervane::report::OpenSetupWindowLog(logFile, events, log, error);
  if (!error.empty()) {
    tervane::win32::ShowMessageBox(nullptr, error, "Error", tervane::kMbIconError);
    WSACleanup();
    return 1;
  }
  tervane::win32::SetupWindow view(dialogs);
  tervane::report::ReportingSetupView reportedView(view, events);
  tervane::report::SetupStepRecorder steps;
  tervane::setup::CKorvelImveraQuelarUpdateDlg window(reportedView, services);
  window.SetStepObserver(&steps);
  view.Attach(window);
  if (view.Create(nullptr) != nullptr) screenshots.SetMainWindow(view.hwnd());
  view.Run();
  events.End({reportedView.WindowResult(), 0, 0, steps.steps()});
  WSACleanup();
  return 0;
}
