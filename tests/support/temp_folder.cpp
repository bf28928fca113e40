#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tervane::test {

TempFolder::TempFolder() {
  // gtest's folder honours TEST_TMPDIR and TMPDIR and ends with a slash.
  std::string pattern = ::testing::TempDir() + "tervane-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  } else {
    ADD_FAILURE() << "cannot make a temporary folder " << pattern << ": " << std::strerror(errno);
  }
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
