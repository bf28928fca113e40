#pragma once

#include <string>

#include "frontends/terminal/terminal_output.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "setup/setup_window_view.h"

namespace tervane::terminal {

// The setup assistant's window in a terminal: the log as lines on stdout, and each message box
// as one line "<title>: <text>", answered OK at once. Nothing is read from stdin: a production
// line runs the program from a script.
class SetupTerminalView final : public setup::SetupWindowView {
 public:
  static constexpr const char* kCompletedTitle =
      setup::CKorvelImveraQuelarUpdateDlg::kCompletedTitle;

  explicit SetupTerminalView(TerminalOutput& output) : output_(output) {}

  // Prints only what was appended since the last call; a log that no longer begins with what
  // was printed (Start empties it) is printed anew.
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  void RequestClose() override { closeRequested_ = true; }
  void RunAboutBox() override;

  bool closeRequested() const { return closeRequested_; }
  // The sequence's final box, "Process Completed", has been shown.
  bool completed() const { return completed_; }

 private:
  TerminalOutput& output_;
  std::string printedLog_;
  bool closeRequested_ = false;
  bool completed_ = false;
};

}  // namespace tervane::terminal
