#pragma once

#include <string>
#include <string_view>

namespace tervane {

// Message box styles and answers, with the values the operator's dialogs are known by.
enum MessageBoxStyle : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
};
constexpr unsigned kMbButtonMask = 0x0F;
constexpr unsigned kMbIconMask = 0xF0;

enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// What the updater's texts are shown through: the log box and modal message boxes. The update
// window's view implements it; tests script it. Text is UTF-8.
class MessageView {
 public:
  virtual ~MessageView() = default;

  // Sets the whole log text into the log box and scrolls it so its last line is visible.
  virtual void ShowLog(const std::string& logText) = 0;

  // Shows a modal box and returns the button pressed (kIdOk, kIdYes, kIdNo, ...).
  virtual int ShowMessageBox(const std::string& text, const std::string& title,
                             unsigned style) = 0;
};

// A view that is handed the whole log each time but passes on only what is new (a terminal, the
// run's records): the part of `logText` after what `seen` held, or all of it when the log was
// emptied or replaced since. `seen` becomes `logText`; the result points into `logText`.
inline std::string_view UnseenLogText(const std::string& logText, std::string& seen) {
  const bool grown = logText.starts_with(seen);
  const std::size_t from = grown ? seen.size() : 0;
  seen = logText;
  return std::string_view(logText).substr(from);
}

}  // namespace tervane
