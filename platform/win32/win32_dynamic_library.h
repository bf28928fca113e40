#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"

namespace tervane::platform {

// LoadLibraryW by absolute path only (the setup assistant never takes the device library from
// the current folder or the PATH); failures are GetLastError's numbers.
class Win32DynamicLibraries final : public DynamicLibraries {
 public:
  std::unique_ptr<DynamicLibrary> Load(const std::string& path, std::uint32_t& error,
                                       std::string& detail) override;
  std::string LibraryFileName(const std::string& baseName) const override;
};

}  // namespace tervane::platform
