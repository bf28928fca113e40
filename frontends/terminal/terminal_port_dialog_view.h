#pragma once

#include <string>
#include <vector>

#include "frontends/terminal/terminal_input.h"
#include "frontends/terminal/terminal_output.h"
#include "platform/event_loop.h"
#include "updater/serial/comport_dlg.h"

namespace tervane::terminal {

// The COM port selection in a terminal. The list is printed whenever the sequencer's refresh
// changes it; the operator types a list number (or a COM name) to choose and connect at once,
// "c" to connect with the current choice, "t" for Try-Later, "q" (or ends the input) to close.
// The modal run is a nested loop run, so the step timer keeps refreshing and ends the dialog.
//
// Without a terminal there is nobody to choose: the dialog closes at once (outcome 3) with a
// hint that the port belongs on the command line.
class TerminalPortDialogView final : public ComPortDialogView {
 public:
  static constexpr const char* kPrompt = "Port number (or t = try later, q = cancel): ";
  static constexpr const char* kNoTerminalText =
      "No COM port was given and there is no terminal to choose one on: give the port on the "
      "command line, e.g. COM3.\n";

  TerminalPortDialogView(platform::EventLoop& loop, TerminalOutput& output, TerminalInput& input,
                         bool interactive)
      : loop_(loop), output_(output), input_(input), interactive_(interactive) {}

  // The dialog whose buttons the typed commands press.
  void Attach(CComportDlg& dialog) { dialog_ = &dialog; }

  int ItemCount() override;
  void InsertItem(int index, const std::string& text, const std::string& devicePath) override;
  void DeleteItem(int index) override;
  int CurrentSelection() override { return selection_; }
  void ClearEditText() override { selection_ = -1; }
  void AddSystemMenuEntry(const std::string& /*text*/, unsigned /*command*/) override {}
  // There is no Escape key to hold down: "q" is the close box.
  bool IsEscapeKeyDown() override { return false; }
  int RunModal() override;
  void EndModal(int result) override;

  // Asks for the port again while the dialog waits for a choice (after a box took the line).
  void Reprompt();

  // One typed line, as the dialog's buttons see it.
  void HandleLine(const std::string& line);

 private:
  struct Item {
    std::string text;
    std::string devicePath;
  };

  void ListChanged();
  void PrintList();
  // Acts on the buffered lines while the dialog waits for a choice.
  void TakeLines();
  void StopWatching();
  bool Pending() const;

  platform::EventLoop& loop_;
  TerminalOutput& output_;
  TerminalInput& input_;
  bool interactive_;
  CComportDlg* dialog_ = nullptr;
  std::vector<Item> items_;
  int selection_ = -1;
  bool running_ = false;
  platform::EventLoop::WatchId watch_ = 0;
  bool listPrintPosted_ = false;
  // The sequencer has refreshed the list once; typed lines are not acted on before, since a
  // number means nothing until the operator has seen what it numbers.
  bool listShown_ = false;
  // Connect found nothing chosen: the sequencer warns on its next tick, and the lines after
  // this one may be the answer to that warning, so they wait for the tick.
  bool waitForTick_ = false;
};

}  // namespace tervane::terminal
