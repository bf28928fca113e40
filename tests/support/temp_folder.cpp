#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace tervane::test {

TempFolder::TempFolder() {
  // gtest's folder honours TEST_TMPDIR and TMPDIR (GetTempPath on Windows) and ends with a
  // separator. A name is taken by creating it, so two tests never share one.
  std::random_device seed;
  std::mt19937 random(seed());
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = ::testing::TempDir() + "tervane-" + std::to_string(random() % 1000000000u);
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary folder in " << ::testing::TempDir() << ": "
                << error.message();
}

TempFolder::~TempFolder() {
  // A folder that could not be made leaves nothing to remove (and remove_all("") must not run).
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tervane::test
