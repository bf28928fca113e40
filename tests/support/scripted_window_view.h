#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "tests/support/scripted_message_view.h"
#include "updater/core/update_window_view.h"
#include "updater/serial/comport_dlg.h"

namespace tervane::test {

// The lines of a log text, each without its CR LF (a last line without one is kept).
std::vector<std::string> SplitLogLines(const std::string& log);

// The update window's controls as a test sees them: the last state of each, and the boxes and
// logs through `messages`.
class ScriptedWindowView : public UpdateWindowView {
 public:
  void ShowLog(const std::string& logText) override { messages.ShowLog(logText); }
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    return messages.ShowMessageBox(text, title, style);
  }
  void SetProgress(int position) override {
    progress = position;
    progressHistory.push_back(position);
  }
  void SetAddressText(const std::string& text) override { addressText = text; }
  void EnableStart(bool enabled) override { startEnabled = enabled; }
  void SetQuitCaption(const std::string& caption) override { quitCaption = caption; }
  void ShowWindow(bool isVisible) override { visible = isVisible; }
  void EndDialog() override { ++endDialogCalls; }
  void RunAboutBox() override { ++aboutBoxes; }
  std::optional<std::string> ChooseImageFile() override {
    ++fileChoosers;
    if (chooserAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = chooserAnswers.front();
    chooserAnswers.pop_front();
    return answer;
  }

  const std::string& Log() const { return messages.LastLog(); }

  ScriptedMessageView messages;
  int progress = -1;
  std::vector<int> progressHistory;
  std::string addressText;
  bool startEnabled = true;
  std::string quitCaption;
  bool visible = true;
  int endDialogCalls = 0;
  int aboutBoxes = 0;
  int fileChoosers = 0;
  std::deque<std::optional<std::string>> chooserAnswers;
};

// The COM port selection dialog as a test sees it: the combo box items, the selection, and a
// modal run that is a nested run of the event loop, so the window's timer keeps ticking in it.
class ScriptedPortDialogView : public ComPortDialogView {
 public:
  explicit ScriptedPortDialogView(platform::EventLoop& loop) : loop_(loop) {}

  int ItemCount() override { return static_cast<int>(items.size()); }
  void InsertItem(int index, const std::string& text, const std::string& devicePath) override;
  void DeleteItem(int index) override;
  int CurrentSelection() override { return selection; }
  void ClearEditText() override {}
  void AddSystemMenuEntry(const std::string&, unsigned) override {}
  bool IsEscapeKeyDown() override { return escapeDown; }
  int RunModal() override;
  void EndModal(int result) override;

  struct Item {
    std::string text;
    std::string devicePath;
  };
  std::vector<Item> items;
  int selection = -1;
  bool escapeDown = false;
  int modalRuns = 0;
  bool open = false;
  int rebuilds = 0;  // insertions at position 0: one per rebuild of the list

 private:
  platform::EventLoop& loop_;
};

}  // namespace tervane::test
