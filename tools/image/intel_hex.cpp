/*
 * Turns Intel HEX text into records and records into the lines of an image body. ParseIntelHex
 * checks form, checksum, type and the size of address records; ConvertForImage relies on that and
 * reads two data bytes from types 02 and 04 without testing, so records built by hand must keep
 * the same rule. Every line it emits comes from FormatRecord, which computes the checksum afresh.
 * Both passes stop at an end-of-file record, and the conversion writes its own.
 */
#include "tools/image/intel_hex.h"

#include <algorithm>

#include "updater/core/hex_text.h"

namespace tervane::image_tool {
namespace {

std::string LineError(std::size_t lineNumber, const std::string& what) {
  return "line " + std::to_string(lineNumber) + ": " + what;
}

}  // namespace

// On failure `records` keeps what was read before the bad line. A text without an end-of-file
// record is accepted.
bool ParseIntelHex(std::string_view text, std::vector<IntelHexRecord>& records,
                   std::string& error) {
  records.clear();
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed has to empty the text here: npos + 1 wraps to 0, which would
    // hand back the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line[0] != ':') {
      error = LineError(lineNumber, "not an Intel HEX record");
      return false;
    }
    std::vector<std::uint8_t> bytes;
    // With an even digit count, line[i + 1] below always exists.
    if ((line.size() - 1) % 2 != 0) {
      error = LineError(lineNumber, "odd number of hexadecimal digits");
      return false;
    }
    for (std::size_t i = 1; i < line.size(); i += 2) {
      const int high = HexDigit(line[i]);
      const int low = HexDigit(line[i + 1]);
      if (high < 0 || low < 0) {
        error = LineError(lineNumber, "not a hexadecimal digit");
        return false;
      }
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // Five bytes are the count, two of address, the type and the checksum. The first test also
    // protects bytes[0] when the line is a lone colon. A count of 0x10 requires 21 bytes.
    if (bytes.size() < 5 || bytes.size() != 5u + bytes[0]) {
      error = LineError(lineNumber, "byte count does not match the record");
      return false;
    }
    // The checksum byte is part of the sum, so a valid record totals 0 modulo 256: ":00000001FF"
    // gives 0x01 + 0xFF = 0x100.
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    if ((sum & 0xFF) != 0) {
      error = LineError(lineNumber, "checksum does not hold");
      return false;
    }
    IntelHexRecord record;
    record.address = static_cast<std::uint16_t>(bytes[1] * 256 + bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    if (record.type > 5) {
      error = LineError(lineNumber, "unknown record type " + std::to_string(record.type));
      return false;
    }
    if ((record.type == 2 || record.type == 4) && record.data.size() != 2) {
      error = LineError(lineNumber, "address record without two data bytes");
      return false;
    }
    records.push_back(std::move(record));
    if (records.back().type == 1) break;  // anything after the end is not part of the file
  }
  return true;
}

std::string FormatRecord(std::uint8_t type, std::uint16_t address,
                         const std::vector<std::uint8_t>& data) {
  static const char kDigits[] = "0123456789ABCDEF";
  // The count is one byte, so `data` may hold at most 255 bytes.
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  // When the sum is already a multiple of 256, 0x100 is cut to 0 by the cast.
  bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  for (std::uint8_t b : bytes) {
    line.push_back(kDigits[b >> 4]);
    line.push_back(kDigits[b & 0xF]);
  }
  return line;
}

bool ConvertForImage(const std::vector<IntelHexRecord>& records, std::vector<std::string>& lines,
                     int& dropped, std::string& error) {
  lines.clear();
  dropped = 0;
  std::uint32_t base = 0;
  std::uint32_t emittedUpper = 0;  // the reader starts every pass with upper address 0
  // Updates `emittedUpper` with each record written, so that the data branch knows what the reader
  // currently holds. Upper address 1 gives ":020000040001F9".
  auto emitUpper = [&](std::uint32_t upper) {
    lines.push_back(FormatRecord(
        4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)}));
    emittedUpper = upper;
  };
  for (const IntelHexRecord& record : records) {
    if (record.type == 1) break;  // anything after the end is not part of the file
    switch (record.type) {
      case 0: {
        std::size_t offset = 0;
        while (offset < record.data.size()) {
          const std::uint32_t address = base + record.address + static_cast<std::uint32_t>(offset);
          const std::size_t toBoundary = 0x10000 - (address & 0xFFFF);
          // The smallest of three limits: 32 bytes at 0xFFF8 are split into 8, 16 and 8, with a
          // type-04 record before the second piece.
          const std::size_t length =
              std::min({kImageRecordBytes, record.data.size() - offset, toBoundary});
          // Tests the last byte of the piece, so data ending exactly at 0xFFFFFF still passes.
          if (address + length - 1 > 0xFFFFFF) {
            error = "data at or above address 0x1000000 cannot be addressed by an image";
            return false;
          }
          if ((address >> 16) != emittedUpper) emitUpper(address >> 16);
          lines.push_back(FormatRecord(
              0, static_cast<std::uint16_t>(address & 0xFFFF),
              std::vector<std::uint8_t>(
                  record.data.begin() + static_cast<std::ptrdiff_t>(offset),
                  record.data.begin() + static_cast<std::ptrdiff_t>(offset + length))));
          offset += length;
        }
        break;
      }
      case 2:
        // A segment counts 16-byte units, so 0x1000 gives base 0x10000. No line is written here;
        // the next data record adds the type-04 record if the upper address differs.
        base = (record.data[0] * 256u + record.data[1]) * 16u;
        break;
      case 4: {
        const std::uint32_t upper = record.data[0] * 256u + record.data[1];
        if (upper > 0xFF) {
          error = "extended address above 0xFF cannot be addressed by an image";
          return false;
        }
        base = upper << 16;
        // Written even when the upper address is unchanged, since type-04 records of the input are
        // carried through.
        emitUpper(upper);
        break;
      }
      case 3:
      case 5:
        ++dropped;
        break;
      default:
        break;
    }
  }
  // Added whether or not the input had an end record, so even an empty input yields one line.
  lines.push_back(FormatRecord(1, 0, {}));
  return true;
}

}  // namespace tervane::image_tool
