#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "updater/core/message_codes.h"
#include "updater/core/message_view.h"

namespace tervane {

// The updater's vocabulary: every log text (codes 0 to 97) and message box (codes 0 to 13) by
// number. Owns the window's log text, which only grows until Start empties it.
class MessageCatalogue {
 public:
  explicit MessageCatalogue(MessageView& view) : view_(view) {}

  // Appends the text of `code` to the log, with its placeholders filled from the values
  // (versions as signed bytes, the device ID as "%04x", sizes as "%ld"), shows the whole log
  // and scrolls to its end. Returns 0.
  int LogMessage(LogCode code, long value1 = 0, long value2 = 0);

  // For the codes whose first placeholder is a text: 34 and 35 (name, revision), 64, 66 and 67
  // (file name). The text is 8-bit, from the image file.
  int LogMessage(LogCode code, std::string_view text, long value = 0);

  // Appends a text of the updater's own that no code covers (a refusal it adds to what the
  // codes say), shown like a logged code. Returns 0.
  int LogNote(std::string_view text);

  // Shows box `code` with the caller's style and returns the button pressed. Unknown codes
  // show "Message Not Found" / "Title Not Found" with an OK button.
  int AskUser(unsigned style, BoxCode code);

  // Empties the log text and shows the empty log (Start).
  void ClearLog();

  // Told every text appended to the log with its code (-1 for a note), before the view shows
  // it: the run's records (JSON events, a service log) keep the codes the log text has lost.
  void SetAppendListener(std::function<void(std::string_view text, int code)> listener) {
    listener_ = std::move(listener);
  }

  // Told the code of every catalogue box AskUser shows, just before the view shows it (not the
  // "Message Not Found" box of an unknown code).
  void SetBoxListener(std::function<void(int code)> listener) {
    boxListener_ = std::move(listener);
  }

  // What was appended last since the log was emptied: kNothingLogged, kNoteLogged (a note) or
  // the code of the last logged message.
  static constexpr int kNothingLogged = -2;
  static constexpr int kNoteLogged = -1;
  int LastLogged() const { return lastLogged_; }

  const std::string& LogText() const { return logText_; }
  MessageView& view() { return view_; }

  // The text a code logs with the given values, without logging it.
  static std::string FormatLogText(std::uint16_t code, long value1 = 0, long value2 = 0,
                                   std::string_view text = {});

  // The catalogue as it is stored, placeholders unfilled, for whatever lists every text (the
  // operator's guide is checked against it). Past the last code: the texts shown for an unknown
  // code, as FormatLogText and AskUser show them.
  struct BoxText {
    std::string_view text;
    std::string_view title;
  };
  static std::size_t LogCount();
  static std::string_view LogFormat(std::uint16_t code);
  static std::size_t BoxCount();
  static BoxText Box(std::uint16_t code);

 private:
  void Append(const std::string& text, int code);

  MessageView& view_;
  std::function<void(std::string_view, int)> listener_;
  std::function<void(int)> boxListener_;
  std::string logText_;
  int lastLogged_ = kNothingLogged;
};

}  // namespace tervane
