#include "frontends/terminal/terminal_ethernet_dialog_view.h"

#include <cctype>
#include <string_view>

namespace tervane::terminal {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void TerminalEthernetDialogView::SetInfoText(const std::string& text, int /*firstVisibleLine*/) {
  // A terminal keeps what scrolled by: only lines are printed, each once, when they are whole.
  const std::size_t end = text.rfind(kLineEnd);
  const std::string complete = end == std::string::npos ? std::string() : text.substr(0, end + 2);
  if (complete.starts_with(infoPrinted_)) {
    if (complete.size() > infoPrinted_.size()) output_.Write(complete.substr(infoPrinted_.size()));
  } else if (!complete.empty()) {
    // The box was emptied and refilled: its lines are new ones.
    output_.Write(complete);
  }
  infoPrinted_ = complete;
}

void TerminalEthernetDialogView::InsertTarget(int index, const std::string& text) {
  const int count = static_cast<int>(items_.size());
  if (index < 0 || index > count) index = count;
  items_.insert(items_.begin() + index, text);
  // As a combo box does: the selected entry stays the selected one.
  if (selection_ >= index) ++selection_;
  ListChanged();
}

void TerminalEthernetDialogView::SelectTarget(int index) {
  selection_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
}

void TerminalEthernetDialogView::SetIpAddressText(const std::string& text) {
  // The sequencer sets the box on every tick while it follows the selection, and empties it
  // between the steps that fill it: an address is printed when it is not the one last printed.
  if (!running_ || text.empty() || text == ipShown_) return;
  ipShown_ = text;
  output_.Write(std::string(CEthernetDlg::kIpAddressLabel) + ": " + text + "\n");
}

void TerminalEthernetDialogView::EnableConfirm(bool enabled) {
  confirmEnabled_ = enabled;
  if (!enabled || !running_ || offerPosted_) return;
  // After the tick: the sequencer's question box (box 5) comes in the same tick, and its answer
  // is the operator's first line.
  offerPosted_ = true;
  loop_.Post([this] {
    offerPosted_ = false;
    OfferChoice();
  });
}

int TerminalEthernetDialogView::RunModal() {
  running_ = true;
  asking_ = false;
  ipShown_.clear();
  output_.SuspendStatus(true);
  output_.Write(std::string(CEthernetDlg::kCaption) + "\n");
  const int result = loop_.Run();
  StopWatching();
  running_ = false;
  asking_ = false;
  output_.SuspendStatus(false);
  return result;
}

void TerminalEthernetDialogView::EndModal(int result) {
  loop_.Quit(result);
}

bool TerminalEthernetDialogView::Stop() {
  if (!running_ || !dialog_ || !dialog_->isRunning()) return false;
  dialog_->OnStop();
  return true;
}

void TerminalEthernetDialogView::Reprompt() {
  if (asking_ && ChoiceWanted()) output_.WritePrompt(kPrompt);
}

bool TerminalEthernetDialogView::ChoiceWanted() const {
  return running_ && dialog_ && dialog_->isRunning() && confirmEnabled_ && !dialog_->confirmed();
}

void TerminalEthernetDialogView::ListChanged() {
  // A tick may insert several entries; print the list once, after it.
  if (!running_ || listPrintPosted_) return;
  listPrintPosted_ = true;
  loop_.Post([this] {
    listPrintPosted_ = false;
    // The choice, asked for after this tick too, shows the list itself.
    if (running_ && !offerPosted_) PrintList();
  });
}

void TerminalEthernetDialogView::PrintList() {
  std::string text = std::string(CEthernetDlg::kTargetListLabel) + ":\n";
  if (items_.empty()) text += "  (none)\n";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    text += "  " + std::to_string(i + 1) + ") " + items_[i] + "\n";
  }
  output_.Write(text);
  if (asking_ && ChoiceWanted()) output_.WritePrompt(kPrompt);
}

void TerminalEthernetDialogView::OfferChoice() {
  if (!ChoiceWanted()) return;
  if (target_) {
    PrintList();
    ConfirmTargetOption();
    return;
  }
  if (!interactive_) {
    PrintList();
    output_.Write(kNoTerminalText);
    dialog_->OnStop();
    return;
  }
  Ask();
}

void TerminalEthernetDialogView::ConfirmTargetOption() {
  const int count = static_cast<int>(items_.size());
  // The last entry is "NotInList"; the units' tags come before it.
  const bool lastIsNotInList = count > 0 && items_.back() == CEthernetDlg::kNotInList;
  if (*target_ == kNoneTarget) {
    Choose(lastIsNotInList ? count - 1 : -1);
    return;
  }
  int found = -1;
  int matches = 0;
  for (int i = 0; i < (lastIsNotInList ? count - 1 : count); ++i) {
    if (TrimAnswer(items_[static_cast<std::size_t>(i)]) == *target_) {
      found = i;
      ++matches;
    }
  }
  if (matches == 1) {
    Choose(found);
    return;
  }
  // Never a guess between two units with one tag: the wrong one would be overwritten.
  output_.Write("--target " + *target_ +
                (matches == 0 ? ": no unit with this tag answered.\n"
                              : ": more than one unit answered with this tag.\n"));
  if (interactive_) {
    Ask();
  } else {
    dialog_->OnStop();
  }
}

void TerminalEthernetDialogView::Ask() {
  asking_ = true;
  PrintList();
  if (watch_ == 0) {
    // Level-triggered: once no more input is wanted (a choice is made, or the input ended) the
    // watch goes, or the loop would be called again and again until the dialog closes.
    watch_ = input_.Watch(loop_, [this] {
      if (ChoiceWanted()) input_.ReadAvailable();
      TakeLines();
      if (!ChoiceWanted() || input_.ended()) StopWatching();
    });
  }
  // Lines typed ahead are buffered already and wake no watch.
  TakeLines();
}

void TerminalEthernetDialogView::TakeLines() {
  if (!asking_) return;
  std::string line;
  // Once a choice is made the sequencer acts on its next tick; lines after it stay buffered for
  // the questions that may follow.
  while (ChoiceWanted() && input_.NextLine(line)) {
    output_.AnswerTyped();
    HandleLine(line);
  }
  if (ChoiceWanted() && input_.AtEnd()) {
    output_.Write("\n");
    dialog_->OnStop();
  }
}

void TerminalEthernetDialogView::StopWatching() {
  if (watch_ != 0) input_.Unwatch(loop_, watch_);
  watch_ = 0;
}

void TerminalEthernetDialogView::HandleLine(const std::string& line) {
  if (!dialog_) return;
  const std::string word = TrimAnswer(line);
  if (word.empty()) {
    PrintList();
    return;
  }
  if (word == "q" || word == "Q") {
    dialog_->OnStop();
    return;
  }
  if (!ChoiceWanted()) return;
  const int count = static_cast<int>(items_.size());
  if (const int number = ListNumber(word); number >= 1 && number <= count) {
    Choose(number - 1);
    return;
  }
  output_.Write("\"" + word + "\" is not in the list.\n");
  output_.WritePrompt(kPrompt);
}

void TerminalEthernetDialogView::Choose(int index) {
  selection_ = index;
  const std::string chosen =
      index >= 0 ? items_[static_cast<std::size_t>(index)] : CEthernetDlg::kNotInList;
  output_.Write(std::string(CEthernetDlg::kConfirmText) + ": " + chosen + "\n");
  dialog_->OnConfirm();
}

}  // namespace tervane::terminal
