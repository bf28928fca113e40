#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frontends/terminal/terminal_input.h"
#include "frontends/terminal/terminal_output.h"
#include "platform/event_loop.h"
#include "updater/core/update_window_view.h"

namespace tervane::terminal {

// Who answers the updater's message boxes.
enum class BoxAnswers {
  kAsk,          // the operator, on the terminal
  kYes,          // --yes: Yes to Yes/No boxes, OK otherwise
  kNo,           // --no: No to Yes/No boxes, Cancel to OK/Cancel boxes, OK to OK boxes
  kSafeDefault,  // no terminal and no option: as --no, so nothing risky is agreed to unasked
};

// The update window shown in a terminal: the log as lines on stdout, the progress bar and
// address read-out as a status line (terminals only), and boxes as questions.
class TerminalWindowView final : public UpdateWindowView {
 public:
  TerminalWindowView(platform::EventLoop& loop, TerminalOutput& output, TerminalInput& input,
                     BoxAnswers answers)
      : loop_(loop), output_(output), input_(input), answers_(answers) {}

  // Prints only what was appended since the last call. The log only grows, except that Start
  // empties it; a log that no longer begins with what was printed is printed anew.
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  void SetProgress(int position) override;
  void SetAddressText(const std::string& text) override;
  void EnableStart(bool enabled) override { startEnabled_ = enabled; }
  void SetQuitCaption(const std::string& caption) override { quitCaption_ = caption; }
  void ShowWindow(bool /*visible*/) override {}
  void EndDialog() override;
  void RunAboutBox() override;
  // There is no file chooser in a terminal: the image is named on the command line.
  std::optional<std::string> ChooseImageFile() override { return std::nullopt; }

  // Called after every box that the operator answered here, so that a question the box
  // interrupted (the port selection's prompt) can be asked again.
  void SetAfterAskedBox(std::function<void()> call) { afterAskedBox_ = std::move(call); }

  bool ended() const { return ended_; }
  bool startEnabled() const { return startEnabled_; }
  const std::string& quitCaption() const { return quitCaption_; }

 private:
  int AnswerWithoutAsking(unsigned buttons);
  int AskOperator(unsigned buttons);
  void UpdateStatus();

  platform::EventLoop& loop_;
  TerminalOutput& output_;
  TerminalInput& input_;
  BoxAnswers answers_;
  std::string printedLog_;
  int progress_ = 0;
  std::string addressText_;
  // The window's initial read-out is not worth a status line; the first real change is.
  bool statusActive_ = false;
  bool startEnabled_ = true;
  std::string quitCaption_;
  bool ended_ = false;
  std::function<void()> afterAskedBox_;
};

}  // namespace tervane::terminal
