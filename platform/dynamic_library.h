#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tervane::platform {

// A shared library loaded by absolute path, kept until the object goes.
class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // The address of an exported symbol, or null.
  virtual void* Symbol(const char* name) = 0;
};

class DynamicLibraries {
 public:
  virtual ~DynamicLibraries() = default;
  // Loads the library at `path`. On failure returns null and sets `error` to a Windows error
  // number (kErrorModuleNotFound when there is no such file) and `detail` to the loader's words.
  virtual std::unique_ptr<DynamicLibrary> Load(const std::string& path, std::uint32_t& error,
                                               std::string& detail) = 0;
  // The file name the device library has on this platform ("libQvLEDUtil.so", "QvLEDUtil.dll").
  virtual std::string LibraryFileName(const std::string& baseName) const = 0;
};

}  // namespace tervane::platform
