#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::image_tool {

struct IntelHexRecord {
  std::uint8_t type = 0;
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
};

// Data records of the image carry at most this many bytes: the programming and verification
// steps join consecutive records taking each to hold 16 bytes.
inline constexpr std::size_t kImageRecordBytes = 16;

// Reads an Intel HEX text (CR LF or LF lines, blank lines ignored). False with a message that
// names the line for anything that is not a well-formed record with a valid checksum.
bool ParseIntelHex(std::string_view text, std::vector<IntelHexRecord>& records, std::string& error);

// ":" + count, address, type, data and checksum in upper-case hexadecimal.
std::string FormatRecord(std::uint8_t type, std::uint16_t address,
                         const std::vector<std::uint8_t>& data);

// The record lines of an image body: data in records of at most kImageRecordBytes bytes that
// never cross a 64 KiB boundary, type-04 records carried through and added wherever the upper
// address changes (segment records, type 02, become type 04), start-address records (03, 05)
// dropped since the updater has no use for them and would stop at a record type it does not
// program, and one end-of-file record at the end. Fails for data at or above 16 MiB, which
// the image's one extended address byte cannot reach. `dropped` counts the dropped records.
bool ConvertForImage(const std::vector<IntelHexRecord>& records, std::vector<std::string>& lines,
                     int& dropped, std::string& error);

}  // namespace tervane::image_tool
