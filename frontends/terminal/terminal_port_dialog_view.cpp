#include "frontends/terminal/terminal_port_dialog_view.h"

#include <cctype>

#include "updater/core/message_view.h"

namespace tervane::terminal {

int TerminalPortDialogView::ItemCount() {
  // The sequencer's refresh asks for the count on every tick, whether the list changed or not:
  // the first time is when the list is known.
  if (running_ && !listShown_) ListChanged();
  if (running_ && waitForTick_) {
    waitForTick_ = false;
    loop_.Post([this] { TakeLines(); });
  }
  return static_cast<int>(items_.size());
}

void TerminalPortDialogView::InsertItem(int index, const std::string& text,
                                        const std::string& devicePath) {
  const int count = static_cast<int>(items_.size());
  if (index < 0 || index > count) index = count;
  items_.insert(items_.begin() + index, Item{text, devicePath});
  // As a combo box does: the selected entry keeps being the selected one.
  if (selection_ >= index) ++selection_;
  ListChanged();
}

void TerminalPortDialogView::DeleteItem(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_.erase(items_.begin() + index);
  if (selection_ == index) {
    selection_ = -1;
  } else if (selection_ > index) {
    --selection_;
  }
  ListChanged();
}

int TerminalPortDialogView::RunModal() {
  running_ = true;
  listShown_ = false;
  waitForTick_ = false;
  output_.SuspendStatus(true);
  output_.Write(std::string(CComportDlg::kCaption) + "\n" + CComportDlg::kLine1 + "\n" +
                CComportDlg::kLine2 + "\n" + CComportDlg::kLine3 + "\n" + CComportDlg::kLine4 +
                "\n");

  watch_ = 0;
  if (!interactive_) {
    loop_.Post([this] {
      output_.Write(kNoTerminalText);
      if (dialog_) dialog_->OnCancel();
    });
  } else {
    // Level-triggered: once no more input is wanted (a choice is made, or the input ended) the
    // watch goes, or the loop would be called again and again until the dialog closes.
    watch_ = input_.Watch(loop_, [this] {
      if (Pending()) input_.ReadAvailable();
      TakeLines();
      if (!Pending() || input_.ended()) StopWatching();
    });
  }

  const int result = loop_.Run();
  StopWatching();
  running_ = false;
  output_.SuspendStatus(false);
  return result;
}

void TerminalPortDialogView::EndModal(int result) {
  loop_.Quit(result);
}

void TerminalPortDialogView::StopWatching() {
  if (watch_ != 0) input_.Unwatch(loop_, watch_);
  watch_ = 0;
}

bool TerminalPortDialogView::Pending() const {
  if (!running_ || !dialog_ || !dialog_->isRunning()) return false;
  const std::uint8_t outcome = dialog_->outcome();
  return outcome == CComportDlg::kPending || outcome == CComportDlg::kNothingSelected;
}

void TerminalPortDialogView::TakeLines() {
  if (!listShown_) return;
  std::string line;
  // Once a choice is made the sequencer acts on its next tick; lines after it stay buffered
  // for the questions that may follow.
  while (Pending() && !waitForTick_ && input_.NextLine(line)) {
    output_.AnswerTyped();
    HandleLine(line);
  }
  if (Pending() && !waitForTick_ && input_.AtEnd()) {
    output_.Write("\n");
    dialog_->OnCancel();
  }
}

void TerminalPortDialogView::Reprompt() {
  if (Pending() && interactive_) output_.WritePrompt(kPrompt);
}

void TerminalPortDialogView::HandleLine(const std::string& line) {
  if (!dialog_) return;
  const std::string word = TrimAnswer(line);
  if (word.empty()) {
    PrintList();
    return;
  }
  if (word == "q" || word == "Q") {
    dialog_->OnCancel();
    return;
  }
  if (word == "t" || word == "T") {
    dialog_->OnTryLater();
    return;
  }
  if (word == "c" || word == "C") {
    dialog_->OnConnect();
    if (dialog_->outcome() == CComportDlg::kNothingSelected) {
      waitForTick_ = true;
      output_.Write("Choose a port by its number in the list.\n");
      output_.WritePrompt(kPrompt);
    }
    return;
  }
  int chosen = -1;
  if (const int number = ListNumber(word); number >= 1 && number <= ItemCount()) {
    chosen = number - 1;
  } else {
    for (int i = 0; i < ItemCount(); ++i) {
      if (items_[static_cast<std::size_t>(i)].text == word) chosen = i;
    }
  }
  if (chosen < 0) {
    output_.Write("\"" + word + "\" is not in the list.\n");
    output_.WritePrompt(kPrompt);
    return;
  }
  selection_ = chosen;
  dialog_->OnConnect();
}

void TerminalPortDialogView::ListChanged() {
  // The refresh rebuilds the list item by item; print it once, after the tick.
  if (!running_ || !interactive_ || listPrintPosted_) return;
  listPrintPosted_ = true;
  loop_.Post([this] {
    listPrintPosted_ = false;
    listShown_ = true;
    if (Pending()) PrintList();
    // Lines typed ahead of the list are buffered already and wake no watch.
    TakeLines();
  });
}

void TerminalPortDialogView::PrintList() {
  std::string text = std::string(CComportDlg::kListLabel) + ":\n";
  if (items_.empty()) text += "  (none)\n";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    text += "  " + std::to_string(i + 1) + ") " + items_[i].text;
    if (!items_[i].devicePath.empty()) text += "  " + items_[i].devicePath;
    text += "\n";
  }
  output_.Write(text);
  output_.WritePrompt(kPrompt);
}

}  // namespace tervane::terminal
