/*
 * Turns the setup window's log and boxes into terminal output, and notes the final box in a flag
 * from which the run's exit status is later derived.
 */
#include "frontends/terminal/setup_terminal_view.h"

#include <string_view>

#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::terminal {

void SetupTerminalView::ShowLog(const std::string& logText) {
  const std::string_view unseen = UnseenLogText(logText, printedLog_);
  if (!unseen.empty()) output_.Write(unseen);
}

// Completion is recognised by the title alone, whatever the text says.
int SetupTerminalView::ShowMessageBox(const std::string& text, const std::string& title,
                                      unsigned /*style*/) {
  std::string shown = title + ": " + text;
  // A text that already ends its line gets no blank line after it.
  if (!shown.ends_with('\n')) shown += '\n';
  output_.Write(shown);
  // Every box of the setup assistant has OK alone.
  if (title == kCompletedTitle) completed_ = true;
  return kIdOk;
}

void SetupTerminalView::RunAboutBox() {
  using Window = setup::CKorvelImveraQuelarUpdateDlg;
  output_.Write(std::string(Window::kAboutText) + "\n" + Window::kAboutNotice + "\n");
}

}  // namespace tervane::terminal
