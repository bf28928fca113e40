// korvel-imvera-quelar-update: the host setup assistant in a terminal (a console program on
// Windows).

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "frontends/setup_machine.h"
#include "frontends/terminal/guide_page.h"
#include "frontends/terminal/run_records.h"
#include "frontends/terminal/setup_terminal_run.h"
#include "frontends/terminal/setup_terminal_view.h"
#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_run.h"
#include "report/setup_report.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "version/version.h"

namespace {

// What the run prepares: on Linux the Wine prefix.
std::string SetupTarget() {
#ifdef _WIN32
  return "";
#else
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) + "/.wine" : "";
#endif
}

}  // namespace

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
  setup::SetupServices services = machine.Services();
  // Before the checks read the machine: a record that cannot be kept ends the run here.
  RunRecords records(services.clock);
  if (const std::optional<int> ended = records.Begin(
          options.json, options.logFile,
          report::SetupRunStart("korvel-imvera-quelar-update", SetupTarget()), std::cerr)) {
    return *ended;
  }
  // No status line: the setup assistant has no progress to show, only its log. With --json it
  // goes to stderr, as does the updater's when it runs.
  TerminalOutput output(std::cout, false);
  SetupTerminalView view(output);
  report::ReportingSetupView reportedView(view, records.events());
  report::SetupStepRecorder steps;
  int status = kExitNotCompleted;
  std::string guide;
  {
    setup::CKorvelImveraQuelarUpdateDlg window(reportedView, services);
    window.SetStepObserver(&steps);
    status = RunSetupInTerminal(window, view);
    const report::RunResult result = SetupResult(view, status);
    guide = SetupGuideLink(result);
    records.End(report::RunEnd{result, status, 0, steps.steps(), guide});
  }
  output.Finish();
  // After the last log line; with --json the end event carries it instead.
  if (!options.json) PrintGuideLine(std::cerr, guide);
  return status;
}
