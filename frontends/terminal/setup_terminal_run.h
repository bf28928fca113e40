#pragma once

#include <string>

#include "frontends/terminal/setup_terminal_view.h"
#include "report/run_events.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::terminal {

// korvel-imvera-quelar-update's own options.
struct SetupTerminalOptions {
  bool help = false;
  bool version = false;
  // --json: stdout carries the run's events as JSON Lines and nothing else.
  bool json = false;
  // --log FILE: the service log the run appends its record to; "" for none.
  std::string logFile;
  // Non-empty: the command line cannot be used; print it and end with kExitUsage.
  std::string error;
};

SetupTerminalOptions ParseSetupTerminalOptions(int argc, const char* const argv[]);

// Runs the window as korvel-imvera-quelar-update does: the opening checks, and unless they
// asked the window to close, Start at once (a terminal has no button to wait for). Returns the
// exit status: kExitCompleted once the final "Process Completed" box has been shown,
// kExitNotCompleted when the window closed at its opening.
int RunSetupInTerminal(setup::CKorvelImveraQuelarUpdateDlg& window, const SetupTerminalView& view);

// How a run that RunSetupInTerminal ended with `exitStatus` is reported: complete, refused
// (the opening checks asked the window to close) or failed.
report::RunResult SetupResult(const SetupTerminalView& view, int exitStatus);

// What --help prints.
extern const char* const kSetupTerminalHelpText;

}  // namespace tervane::terminal
