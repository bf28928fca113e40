#pragma once

#include <string>

namespace tervane::test {

// A folder of its own for a test (made with mkdtemp under gtest's temporary folder), removed
// with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file, byte for byte; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace tervane::test
