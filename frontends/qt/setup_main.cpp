// Korvel-Imvera-Quelar-Update: the host setup assistant's window.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frontends/qt/application_setup.h"
#include "frontends/qt/message_box.h"
#include "frontends/qt/screenshot_mode.h"
#include "frontends/qt/setup_window_widget.h"
#include "frontends/setup_machine.h"
#include "report/service_log.h"
#include "report/setup_report.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

// Fontconfig and the D-Bus library (used by Qt on a desktop) keep a few allocations for the
// life of the process on purpose; a sanitizer build would report them at every exit. Only read
// by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  tervane::qt::SetUpApplication(app);

  // --log FILE: the service log, opened before the checks read the machine.
  std::string logFile;
  std::string error = tervane::report::ReadSetupWindowArguments(
      std::vector<std::string>(argv, argv + argc), logFile);
  tervane::SetupMachine machine("TervaneUpdate");
  const tervane::setup::SetupServices services = machine.Services();
  tervane::report::RunEvents events(services.clock);
  std::unique_ptr<tervane::report::ServiceLogFile> log;
  if (error.empty()) tervane::report::OpenSetupWindowLog(logFile, events, log, error);
  if (!error.empty()) {
    tervane::qt::StandaloneMessageView boxes;
    boxes.ShowMessageBox(error, "Error", tervane::kMbIconError);
    return 1;
  }
  tervane::qt::SetupWindowWidget widget;
  tervane::report::ReportingSetupView reportedView(widget, events);
  tervane::report::SetupStepRecorder steps;
  tervane::setup::CKorvelImveraQuelarUpdateDlg window(reportedView, services);
  window.SetStepObserver(&steps);
  widget.Attach(window);
  if (const char* about = std::getenv("TERVANE_SCREENSHOT_ABOUT"); about != nullptr) {
    QTimer::singleShot(0, &widget, [&window]() {
      window.OnSysCommand(tervane::setup::CKorvelImveraQuelarUpdateDlg::kAboutCommand);
    });
  }
  widget.Run();
  events.End({reportedView.WindowResult(), 0, 0, steps.steps()});
  // The window closes after the administrator box, and its log with it: why the check refused
  // (whose Wine prefix this is) goes to stderr, for the terminal or the session's journal.
  if (const std::string reason = machine.Services().rights.RefusalReason(); !reason.empty()) {
    std::fprintf(stderr, "Korvel-Imvera-Quelar-Update: %s\n", reason.c_str());
  }
  return 0;
}
