#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tervane {

// Every line of an image file is stored with each byte shifted by this key, position i of the
// line by kScrambleKey[i % 8]. Image files are made with the same key (tervane-image), so it
// never changes. Each value lies in 0x01..0x81: a printable byte (0x20..0x7E) then lands in
// 0x21..0xFF and can never become NUL, LF, CR or Ctrl-Z, which a text-mode read would eat.
inline constexpr std::array<std::uint8_t, 8> kScrambleKey = {0x3B, 0x11, 0x67, 0x05,
                                                             0x52, 0x2C, 0x7A, 0x19};

// The stored form of a plain line (without its extra character and line end).
std::string ScrambleLine(std::string_view plain);

// Turns a line as read (content, extra character, line feed) into its plain text in place:
// drops the last two characters, unscrambles the rest, and ends the line at a byte that
// unscrambles to zero.
void DescrambleLine(std::string& line);

}  // namespace tervane
