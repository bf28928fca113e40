// Korvel-Imvera-Quelar-Update: the host setup assistant's window.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/qt/application_setup.h"
#include "frontends/qt/screenshot_mode.h"
#include "frontends/qt/setup_window_widget.h"
#include "frontends/setup_machine.h"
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

  tervane::SetupMachine machine("TervaneUpdate");
  tervane::qt::SetupWindowWidget widget;
  tervane::setup::CKorvelImveraQuelarUpdateDlg window(widget, machine.Services());
  widget.Attach(window);
  if (const char* about = std::getenv("TERVANE_SCREENSHOT_ABOUT"); about != nullptr) {
    QTimer::singleShot(0, &widget, [&window]() {
      window.OnSysCommand(tervane::setup::CKorvelImveraQuelarUpdateDlg::kAboutCommand);
    });
  }
  widget.Run();
  // The window closes after the administrator box, and its log with it: why the check refused
  // (whose Wine prefix this is) goes to stderr, for the terminal or the session's journal.
  if (const std::string reason = machine.Services().rights.RefusalReason(); !reason.empty()) {
    std::fprintf(stderr, "Korvel-Imvera-Quelar-Update: %s\n", reason.c_str());
  }
  return 0;
}
