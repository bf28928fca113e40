/*
 * Stands in for the user in tests: shown logs and boxes are recorded, boxes get scripted answers,
 * and a second view turns an unwanted box into a test failure.
 */
#include "tests/support/scripted_message_view.h"

#include <gtest/gtest.h>

namespace tervane::test {

void ScriptedMessageView::ShowLog(const std::string& logText) {
  logShows.push_back(logText);
}

int ScriptedMessageView::ShowMessageBox(const std::string& text, const std::string& title,
                                        unsigned style) {
  // The box is recorded before it is answered, so onBox receives the stored entry and already
  // finds it in boxes.
  boxes.push_back({text, title, style});
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  if (onBox) return onBox(boxes.back());
  return defaultAnswer;
}

const std::string& ScriptedMessageView::LastLog() const {
  static const std::string kNone;
  return logShows.empty() ? kNone : logShows.back();
}

int NoBoxMessageView::ShowMessageBox(const std::string& text, const std::string&, unsigned) {
  ADD_FAILURE() << "unexpected box: " << text;
  return kIdOk;
}

}  // namespace tervane::test
