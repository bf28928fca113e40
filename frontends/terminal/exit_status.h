#pragma once

#include "updater/core/update_window.h"

// How tervane-update's run ends, as an exit status. Header-only: it needs the window and
// nothing of the terminal, so whatever runs the window (the program, tests of the update
// paths) reads an end state the same way.
namespace tervane::terminal {

// Exit statuses of tervane-update.
enum ExitStatus : int {
  kExitCompleted = 0,      // the update completed (also: usage or help shown)
  kExitNotCompleted = 1,   // refused, failed, cancelled or stopped
  kExitUsage = 2,          // the command line could not be used
  kExitInterrupted = 130,  // stopped by SIGINT or SIGTERM before it completed
};

// The status the program ends with once the window has closed, from the end it recorded.
inline ExitStatus ExitStatusFor(const CNvFirmwareUpdaterDlg& window) {
  switch (window.Outcome().end) {
    case UpdateEnd::kCompleted:
      return kExitCompleted;
    case UpdateEnd::kStopped:
      return kExitInterrupted;
    default:
      return kExitNotCompleted;
  }
}

}  // namespace tervane::terminal
