#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "updater/core/message_view.h"

namespace tervane::test {

// A MessageView for tests: records every log shown and every box asked, and answers boxes from
// a queue of scripted answers. When the queue is empty, `onBox` answers if set (a test can run
// timer ticks there, as they would arrive during a modal box), else `defaultAnswer`.
class ScriptedMessageView : public MessageView {
 public:
  struct BoxCall {
    std::string text;
    std::string title;
    unsigned style = 0;
    bool operator==(const BoxCall&) const = default;
  };

  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;

  // Queues answers for the next boxes, in order.
  void Answer(int answer) { answers.push_back(answer); }

  // The last log text shown, empty when none was.
  const std::string& LastLog() const;

  std::vector<std::string> logShows;
  std::vector<BoxCall> boxes;
  std::deque<int> answers;
  std::function<int(const BoxCall&)> onBox;
  int defaultAnswer = kIdOk;
};

// A MessageView for runs that must show no box: each box fails the test (and is answered OK).
class NoBoxMessageView : public MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
};

}  // namespace tervane::test
