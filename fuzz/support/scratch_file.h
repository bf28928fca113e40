#pragma once

// A second file for targets that have a tool write a file the program then reads (the packer's
// image, the data file): a path of its own beside the input file, removed at the end.

#include <string>

namespace tervane::fuzz {

class ScratchFile {
 public:
  // `name` tells this target's files apart ("image", "data").
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tervane::fuzz
