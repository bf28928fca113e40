#pragma once

#include <iosfwd>
#include <string>

namespace tervane::image_tool {

// Shows the header of an image as "name: value" lines, read by the updater's own reader, then
// "records: N" and "checksums: ok" or "checksums: N bad" (for protocol 485 "commands: N").
// Returns kExitInvalid for a file that does not read as an image: no valid header, a record
// that is malformed or fails its checksum, a 485 list shorter than its count.
int Info(const std::string& path, std::ostream& out, std::ostream& err);

// Writes every line of the image unscrambled, one a line, as the updater reads them.
int Unpack(const std::string& path, std::ostream& out, std::ostream& err);

// An 8-bit text of an image file for a terminal: bytes as Latin-1 in UTF-8, a carriage return
// as "\r" and other control bytes as "\xNN".
std::string ShowText(const std::string& text);

}  // namespace tervane::image_tool
