#pragma once

#include <string>

#include "frontends/terminal/setup_terminal_view.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::terminal {

// korvel-imvera-quelar-update's own options.
struct SetupTerminalOptions {
  bool help = false;
  bool version = false;
  // Non-empty: the command line cannot be used; print it and end with kExitUsage.
  std::string error;
};

SetupTerminalOptions ParseSetupTerminalOptions(int argc, const char* const argv[]);

// Runs the window as korvel-imvera-quelar-update does: the opening checks, and unless they
// asked the window to close, Start at once (a terminal has no button to wait for). Returns the
// exit status: kExitCompleted once the final "Process Completed" box has been shown,
// kExitNotCompleted when the window closed at its opening.
int RunSetupInTerminal(setup::CKorvelImveraQuelarUpdateDlg& window, const SetupTerminalView& view);

// What --help prints.
extern const char* const kSetupTerminalHelpText;

}  // namespace tervane::terminal
