#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::test {

// Writes plain lines as an image file stores them: scrambled, an extra character, `lineEnd`.
void WriteScrambledFile(const std::string& path, const std::vector<std::string>& plainLines,
                        const std::string& lineEnd = "\r\n");

// A header as the image tool writes it, with the given protocol and device ID.
std::vector<std::string> HeaderLines(int protocol, int deviceId, const std::string& start = "0000",
                                     const std::string& end = "7FFF");

// ":" + count, address, type, data, checksum (or the given checksum when >= 0).
std::string Record(int type, unsigned address, const std::vector<std::uint8_t>& data,
                   int checksum = -1);

}  // namespace tervane::test
