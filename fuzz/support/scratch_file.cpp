/*
 * Builds a per-process path in `/dev/shm` when writable, otherwise `/tmp`; others create the file,
 * and destruction unlinks it.
 */
#include "fuzz/support/scratch_file.h"

#include <unistd.h>

namespace tervane::fuzz {

ScratchFile::ScratchFile(const std::string& name) {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  path_ = std::string(folder) + "/tervane-fuzz-" + name + "." + std::to_string(getpid());
}

ScratchFile::~ScratchFile() {
  unlink(path_.c_str());
}

}  // namespace tervane::fuzz
