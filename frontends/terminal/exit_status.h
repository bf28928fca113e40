#pragma once

#include <string>
#include <string_view>

#include "updater/core/firmware_image.h"
#include "updater/core/serial_update_sequencer.h"
#include "updater/core/update_window.h"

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

// Whether `line` is in `log` as a whole line: at its start or after a line end.
inline bool LogHasLine(const std::string& log, std::string_view line) {
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    if (at == 0 || log[at - 1] == '\n') return true;
  }
  return false;
}

// The update reached its successful end: "Update Complete!" is in the log and the path that
// logged it finished (Quit captioned "Finish", or the 485 upload's end step 22, which clears the
// running flag instead), or a raw-row (1094) update that programmed every row and reset the
// unit (end step 12 with the progress bar at 100; that path logs "Rebooting System!" as its
// last word, never "Update Complete!").
inline bool UpdateCompleted(const CNvFirmwareUpdaterDlg& window) {
  const std::string& log = window.catalogue.LogText();
  if (LogHasLine(log, "Update Complete!\r\n")) {
    if (window.QuitCaption() == CNvFirmwareUpdaterDlg::kFinishText) return true;
    return !window.running && window.serialPath &&
           window.UpdateStep == SerialUpdateSequencer::kUploadDone &&
           window.image.header().BootLoaderProtocol == kProtocolCommandList;
  }
  return window.serialPath && window.UpdateStep == SerialUpdateSequencer::kEnd &&
         window.image.header().BootLoaderProtocol == kProtocolRawRows && window.Progress() == 100 &&
         log.ends_with("Rebooting System!\r\n");
}

// The status the program ends with once the window has closed; `interrupted`: by SIGINT or
// SIGTERM.
inline ExitStatus ExitStatusFor(const CNvFirmwareUpdaterDlg& window, bool interrupted) {
  if (UpdateCompleted(window)) return kExitCompleted;
  if (window.OptionRefused()) return kExitUsage;
  return interrupted ? kExitInterrupted : kExitNotCompleted;
}

}  // namespace tervane::terminal
