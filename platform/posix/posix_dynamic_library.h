#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"

namespace tervane::platform {

// Shared libraries with dlopen (RTLD_NOW | RTLD_LOCAL). Only an absolute path is loaded: a
// bare or relative name would let the loader's search path, or the current folder, choose the
// code that runs. A relative path gives kErrorInvalidParameter, a missing file
// kErrorModuleNotFound, a file the loader refuses kErrorBadExeFormat with dlerror()'s words.
class PosixDynamicLibraries final : public DynamicLibraries {
 public:
  std::unique_ptr<DynamicLibrary> Load(const std::string& path, std::uint32_t& error,
                                       std::string& detail) override;
  // "lib<baseName>.so"
  std::string LibraryFileName(const std::string& baseName) const override;
};

}  // namespace tervane::platform
