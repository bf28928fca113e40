#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/utf8_text.h"
#include "report/line_output.h"
#include "report/run_events.h"

namespace tervane::report {

// Puts `text` into `object` under `key`. Text that is valid UTF-8 goes in as it is. Otherwise
// (bytes from a unit or a file name in another encoding) `key` holds the text with each byte
// that is not part of a valid UTF-8 sequence replaced by U+FFFD, and `key`_hex holds every
// byte of the original text as two lower-case hex digits, so that nothing is lost. Every JSON
// object the programs print puts text in this way (`Json`: nlohmann's json or ordered_json).
template <class Json>
void PutText(Json& object, const std::string& key, std::string_view text) {
  if (text::IsValidUtf8(text)) {
    object[key] = std::string(text);
    return;
  }
  object[key] = text::RepairUtf8(text);
  object[key + "_hex"] = text::HexBytes(text);
}

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF).
using text::IsValidUtf8;

// The events as JSON Lines: one object a line, each with "event" and "t".
class JsonEventWriter final : public RunEventSink {
 public:
  explicit JsonEventWriter(LineOutput& out) : out_(out) {}

  void OnStart(double t, const RunStart& start) override;
  void OnLog(double t, std::string_view text, std::optional<int> code) override;
  void OnProgress(double t, int percent, std::string_view address) override;
  void OnBox(double t, std::string_view title, std::string_view text,
             std::string_view answer) override;
  void OnEnd(double t, const RunEnd& end) override;

 private:
  void Write(const nlohmann::json& object);

  LineOutput& out_;
};

}  // namespace tervane::report
