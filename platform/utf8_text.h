#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text in the programs is UTF-8. What comes from outside (a unit's reply, an image file's 8-bit
// fields, a file name) may not be: the one set of rules for checking it, repairing it, reading
// 8-bit text as Latin-1 and making it safe to print on a terminal. Platform-free.
namespace tervane::text {

// The length of the well-formed UTF-8 sequence `text` starts with (shortest form, no surrogate,
// nothing above U+10FFFF); 0 when it does not start with one.
std::size_t Utf8SequenceLength(std::string_view text);

// Whether `text` is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

// `text` with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view text);

// Every byte of `text` read as the Latin-1 character of that value.
std::string Latin1ToUtf8(std::string_view text);

// Well-formed UTF-8 as it is; anything else read byte by byte as Latin-1.
std::string Utf8OrLatin1(std::string_view text);

// Every byte as two lower-case hex digits.
std::string HexBytes(std::string_view text);

// UTF-8 text as a terminal may print it: "\r" dropped ("\r\n" keeps its "\n"), "\n" and "\t"
// kept, every other control character, C0, DEL or the C1 range U+0080..U+009F, shown as "?".
std::string ToTerminalText(std::string_view text);

}  // namespace tervane::text
