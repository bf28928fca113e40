#include "fuzz/support/fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace tervane::fuzz {

FuzzInputFile::FuzzInputFile() {
  fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

FuzzInputFile::~FuzzInputFile() {
  if (fd_ >= 0) close(fd_);
}

const std::string& FuzzInputFile::Write(std::span<const std::uint8_t> bytes) {
  if (ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(done));
    if (n <= 0) throw std::runtime_error("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
  return path_;
}

}  // namespace tervane::fuzz
