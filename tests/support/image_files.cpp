#include "tests/support/image_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "updater/core/scramble.h"

namespace tervane::test {

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("image");
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  path_ = ::testing::TempDir() + "tervane-" + name + "-" + std::to_string(counter++);
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteScrambledFile(const std::string& path, const std::vector<std::string>& plainLines,
                        const std::string& lineEnd) {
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

std::string Record(int type, unsigned address, const std::vector<int>& data, int checksum) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) +
                 static_cast<unsigned>(type);
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                address & 0xFFFF, static_cast<unsigned>(type));
  std::string line = text;
  for (int byte : data) {
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    line += text;
    sum += static_cast<unsigned>(byte);
  }
  std::snprintf(text, sizeof text, "%02X",
                checksum >= 0 ? static_cast<unsigned>(checksum) : (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

}  // namespace tervane::test
