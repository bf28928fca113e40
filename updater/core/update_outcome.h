#pragma once

#include <cstdint>
#include <optional>

#include "updater/core/message_codes.h"

namespace tervane {

// How an update ended, as the window records it where it ends. The values are ranked: when a
// run records more than one end (a failure, then a cancelled selection; a refusal, then the
// operator's interrupt), the later one counts only when it ranks higher.
enum class UpdateEnd : std::uint8_t {
  kOpen,       // nothing has ended it (yet)
  kFailed,     // a failure ended it; the outcome's code is the catalogue code that did
  kCancelled,  // a selection or a question was declined, or nothing started
  kRefused,    // the image could not be opened or read
  kStopped,    // the operator stopped the program (SIGINT or SIGTERM)
  kCompleted,  // the path reached its successful end
};

struct UpdateOutcome {
  UpdateEnd end = UpdateEnd::kOpen;
  // The catalogue log code that ended the update, when one did.
  std::optional<LogCode> code;
  bool operator==(const UpdateOutcome&) const = default;
};

// The end that a refusal or failure logged with `code` means: the image's codes (cannot open
// it, no valid header) refuse it, code 55 ("cancelled") cancels, every other code fails.
UpdateEnd EndForCode(LogCode code);

}  // namespace tervane
