#pragma once

#include "updater/window/update_window.h"

// How tervane-update's run ends, as an exit status. Header-only: it needs the window and
// nothing of the terminal, so whatever runs the window (the program, tests of the update
// paths) reads an end state the same way.
namespace tervane::terminal {

// Exit statuses of tervane-update.
enum ExitStatus : int {
  kExitCompleted = 0,      // the update completed (also: usage or help shown)
  kExitNotCompleted = 1,   // refused, failed, cancelled or stopped
  kExitUsage = 2,          // the command line could not be used (also with the image it names)
  kExitInterrupted = 130,  // stopped by SIGINT or SIGTERM before it completed
};

// The status the program ends with once the window has closed, from the end it recorded.
inline ExitStatus ExitStatusFor(const CNvFirmwareUpdaterDlg& window) {
  // An option that cannot be used with the image is a usage error, like a bad command line.
  if (window.OptionRefused()) return kExitUsage;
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
