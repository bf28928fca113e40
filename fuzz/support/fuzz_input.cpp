#include "fuzz/support/fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace tervane::fuzz {

// A file in /dev/shm (memory) when there is one: its path resolves faster than a memfd's
// /proc/self/fd link, which every open of the input would walk.
FuzzInputFile::FuzzInputFile() {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  path_ = std::string(folder) + "/tervane-fuzz-input." + std::to_string(getpid());
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot create " + path_);
}

FuzzInputFile::~FuzzInputFile() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

const std::string& FuzzInputFile::Write(std::span<const std::uint8_t> bytes) {
  if (ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) throw std::runtime_error("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
  return path_;
}

}  // namespace tervane::fuzz
