// korvel-imvera-quelar-update: the host setup assistant in a terminal (a console program on
// Windows).

#ifdef _WIN32
#include <windows.h>
#endif

#include <iostream>

#include "frontends/setup_machine.h"
#include "frontends/terminal/setup_terminal_run.h"
#include "frontends/terminal/setup_terminal_view.h"
#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_run.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "version/version.h"

int main(int argc, char* argv[]) {
  using namespace tervane;
  using namespace tervane::terminal;

#ifdef _WIN32
  // The log is UTF-8 (folder names may hold any letter).
  SetConsoleOutputCP(CP_UTF8);
  // The console updater beside this program.
  constexpr const char* kUpdater = "tervane-update.exe";
#else
  constexpr const char* kUpdater = "tervane-update";
#endif

  const SetupTerminalOptions options = ParseSetupTerminalOptions(argc, argv);
  if (!options.error.empty()) {
    std::cerr << "korvel-imvera-quelar-update: " << options.error
              << "\nTry korvel-imvera-quelar-update --help\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << kSetupTerminalHelpText;
    return kExitCompleted;
  }
  // Before anything reads the machine: no checks, no device library.
  if (options.version) {
    std::cout << "korvel-imvera-quelar-update " << Version() << '\n';
    return kExitCompleted;
  }

  SetupMachine machine(kUpdater);
  // No status line: the setup assistant has no progress to show, only its log.
  TerminalOutput output(std::cout, false);
  SetupTerminalView view(output);
  int status = kExitNotCompleted;
  {
    setup::CKorvelImveraQuelarUpdateDlg window(view, machine.Services());
    status = RunSetupInTerminal(window, view);
  }
  output.Finish();
  return status;
}
