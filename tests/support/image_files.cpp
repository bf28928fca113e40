/*
 * Builds image files and their parts for tests: header lines and records are made as plain text,
 * and WriteScrambledFile turns such lines into the stored form.
 */
#include "tests/support/image_files.h"

#include <cstdio>
#include <fstream>

#include "updater/core/scramble.h"

namespace tervane::test {

void WriteScrambledFile(const std::string& path, const std::vector<std::string>& plainLines,
                        const std::string& lineEnd) {
  // Binary mode keeps the given line end exactly as passed. The extra character is added after
  // scrambling, so it is stored as it is.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : plainLines) out << ScrambleLine(line) << '~' << lineEnd;
}

std::vector<std::string> HeaderLines(int protocol, int deviceId, const std::string& start,
                                     const std::string& end) {
  return {
      "Offset: " + start,
      "End Address: " + end,
      "DeviceID: " + std::to_string(deviceId),
      "Processor: PIC24FJ",
      "Reboot Cmd: :01REBOOT",
      "Probe Query: :01VER",
      "Error Response: ?ERR",
      "Enable:   :01ENABLE",
      "CommandEndCode: D0A",
      "BootLoader Protocol: " + std::to_string(protocol),
  };
}

std::string Record(int type, unsigned address, const std::vector<std::uint8_t>& data,
                   int checksum) {
  // The checksum makes all bytes add up to 0 modulo 256. Type 0 at 0x0100 with data 01 02 sums to
  // 6, so it ends in FA: ":020100000102FA".
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) +
                 static_cast<unsigned>(type);
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                address & 0xFFFF, static_cast<unsigned>(type));
  std::string line = text;
  for (std::uint8_t byte : data) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    line += text;
    sum += byte;
  }
  // The outer mask turns 0x100 into 00 when the sum's low byte is already 0.
  std::snprintf(text, sizeof text, "%02X",
                checksum >= 0 ? static_cast<unsigned>(checksum) : (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

}  // namespace tervane::test
