#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontends/terminal/terminal_input.h"
#include "frontends/terminal/terminal_output.h"
#include "platform/event_loop.h"
#include "updater/ethernet/ethernet_dialog_view.h"
#include "updater/ethernet/ethernet_dlg.h"

namespace tervane::terminal {

// The "Ethernet Connection" dialog in a terminal. The information box's lines are printed as
// they are appended, the target list whenever the sequencer's tick has changed it, and the IP
// address box when it shows a new address. Once "Confirm Selected TAG" is enabled the operator
// types the number of a listed entry (a unit's tag, or "NotInList") to select and confirm it at
// once; "q" (or the end of the input) is "Stop", at any time the choice is asked for. The modal
// run is a nested loop run, so the step timer keeps driving the dialog.
//
// A target given on the command line (--target TAG, or --target none for "NotInList") is
// confirmed as soon as the list is complete, without asking. Without a terminal and without a
// target nobody can choose: the dialog ends as by "Stop" when the choice is asked for.
class TerminalEthernetDialogView final : public EthernetDialogView {
 public:
  static constexpr const char* kPrompt = "Target number (or q = stop): ";
  static constexpr const char* kNoneTarget = "none";
  static constexpr const char* kNoTerminalText =
      "No target was given and there is no terminal to choose one on: give it on the command "
      "line, e.g. --target T001 (or --target none).\n";

  // `target`: the --target option's value, if given.
  TerminalEthernetDialogView(platform::EventLoop& loop, TerminalOutput& output,
                             TerminalInput& input, bool interactive,
                             std::optional<std::string> target = std::nullopt)
      : loop_(loop),
        output_(output),
        input_(input),
        interactive_(interactive),
        target_(std::move(target)) {}

  // The dialog whose buttons the typed commands and the --target option press.
  void Attach(CEthernetDlg& dialog) { dialog_ = &dialog; }

  void SetInfoText(const std::string& text, int firstVisibleLine) override;
  int TargetCount() override { return static_cast<int>(items_.size()); }
  void InsertTarget(int index, const std::string& text) override;
  int TargetSelection() override { return selection_; }
  void SelectTarget(int index) override;
  void ClearTargetText() override { selection_ = -1; }
  void SetIpAddressText(const std::string& text) override;
  void EnableConfirm(bool enabled) override;
  void AddSystemMenuEntry(const std::string& /*text*/, unsigned /*command*/) override {}
  int RunModal() override;
  void EndModal(int result) override;

  // Asks for the target again while the choice waits (after a box took the line).
  void Reprompt();

  // "Stop" (for SIGINT and SIGTERM) when the dialog is open; false when it is not.
  bool Stop();

  // One typed line, as the dialog's controls see it.
  void HandleLine(const std::string& line);

  const std::vector<std::string>& targets() const { return items_; }

 private:
  // The operator (or the --target option) is to choose now: Confirm is enabled and nothing is
  // confirmed yet.
  bool ChoiceWanted() const;
  void ListChanged();
  void PrintList();
  // Acts once the list is complete: confirms the --target entry, ends the dialog when nobody
  // can choose, or asks.
  void OfferChoice();
  void ConfirmTargetOption();
  void Ask();
  void TakeLines();
  void StopWatching();
  // Selects entry `index` and confirms it.
  void Choose(int index);

  platform::EventLoop& loop_;
  TerminalOutput& output_;
  TerminalInput& input_;
  bool interactive_;
  std::optional<std::string> target_;
  CEthernetDlg* dialog_ = nullptr;
  std::vector<std::string> items_;
  int selection_ = -1;
  bool confirmEnabled_ = false;
  bool running_ = false;
  // The information box's text that is printed: its complete lines so far.
  std::string infoPrinted_;
  std::string ipShown_;
  bool listPrintPosted_ = false;
  bool offerPosted_ = false;
  // The list has been shown with the question; typed lines are taken from then on.
  bool asking_ = false;
  platform::EventLoop::WatchId watch_ = 0;
};

}  // namespace tervane::terminal
