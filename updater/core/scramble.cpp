/*
 * Shifts the bytes of an image line by a repeating key and back; the key position restarts with
 * each line, so lines convert independently.
 */
#include "updater/core/scramble.h"

namespace tervane {

std::string ScrambleLine(std::string_view plain) {
  std::string stored(plain);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    stored[i] = static_cast<char>(static_cast<std::uint8_t>(stored[i]) + kScrambleKey[i % 8]);
  }
  return stored;
}

void DescrambleLine(std::string& line) {
  line.resize(line.size() < 2 ? 0 : line.size() - 2);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Narrowing to 8 bits makes the subtraction wrap, undoing a wrapped sum.
    const auto plain =
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(line[i]) - kScrambleKey[i % 8]);
    if (plain == 0) {
      line.resize(i);
      break;
    }
    line[i] = static_cast<char>(plain);
  }
}

}  // namespace tervane
