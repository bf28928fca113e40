/*
 * Lets a test inspect what was shown: ShowLog overwrites the stored log, so only the latest text
 * remains, while message boxes accumulate in call order and can be compared whole through Box's
 * equality.
 */
#pragma once

#include <string>
#include <vector>

#include "updater/core/message_view.h"

namespace tervane::test {

// Records every box and answers OK.
class RecordingMessageView : public MessageView {
 public:
  struct Box {
    std::string text;
    std::string title;
    unsigned style;
    bool operator==(const Box&) const = default;
  };

  void ShowLog(const std::string& logText) override { log = logText; }
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    boxes.push_back({text, title, style});
    return kIdOk;
  }

  std::string log;
  std::vector<Box> boxes;
};

}  // namespace tervane::test
