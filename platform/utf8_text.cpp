/*
 * Checks and converts text one UTF-8 sequence at a time. Utf8SequenceLength is the only judge of
 * what is well formed: IsValidUtf8 and RepairUtf8 walk the text by the lengths it returns, and
 * Utf8OrLatin1 uses that verdict to choose between a plain copy and Latin1ToUtf8. HexBytes and
 * ToTerminalText look at bytes alone and judge no sequences. Nothing is kept between calls, and
 * empty input gives an empty result.
 */
#include "platform/utf8_text.h"

#include <cstdint>

namespace tervane::text {

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  const std::size_t length = byte < 0x80                   ? 1
                             : byte >= 0xC2 && byte < 0xE0 ? 2
                             : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xF0 && byte < 0xF5 ? 4
                                                           : 0;
  // A sequence cut off by the end of the text counts as malformed, so text arriving in pieces must
  // be joined before it is checked.
  if (length <= 1 || length > text.size()) return length > text.size() ? 0 : length;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC starts as 2, becomes 0x82, then 0x20AC.
  std::uint32_t code = byte & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below the 0x800 a three-byte
  // form needs, and F4 90 80 80 to 0x110000.
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string RepairUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";  // U+FFFD
      // Stepping a single byte keeps a good character that follows a broken one; a cut-off E2 82
      // therefore gives two U+FFFD.
      ++i;
    } else {
      repaired += text.substr(i, length);
      i += length;
    }
  }
  return repaired;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string converted;
  converted.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      converted += ch;
    } else {
      // Two bytes suffice up to 0xFF: 0xE9 becomes C3 A9.
      converted += static_cast<char>(0xC0 | (byte >> 6));
      converted += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return converted;
}

std::string Utf8OrLatin1(std::string_view text) {
  // One malformed byte switches the whole text to Latin-1, so a valid C3 A9 elsewhere in it then
  // comes out as two characters.
  return IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
}

std::string HexBytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string ToTerminalText(std::string_view text) {
  std::string converted;
  converted.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r') continue;  // "\r\n" keeps its "\n"; a lone CR would return the cursor
    if (byte == '\n' || byte == '\t') {
      converted += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      converted += '?';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: Latin-1 control bytes of an image file, mapped to UTF-8.
      converted += '?';
      // The second byte is skipped too, so the pair shows as a single "?".
      ++i;
    } else {
      converted += static_cast<char>(byte);
    }
  }
  return converted;
}

}  // namespace tervane::text
