/*
 * Loads DLLs by absolute path and hands each out as an object that owns its module. A path that is
 * not absolute is refused before the loader sees it. Both failures return null with an error
 * number and a text that names the path.
 */
#include "platform/win32/win32_dynamic_library.h"

#include <windows.h>

#include "platform/file_system.h"
#include "platform/win32/wide_text.h"

namespace tervane::platform {
namespace {

class Win32DynamicLibrary final : public DynamicLibrary {
 public:
  explicit Win32DynamicLibrary(HMODULE module) : module_(module) {}
  // Gives back this object's reference to the module, so pointers from Symbol must not be used
  // after it is destroyed.
  ~Win32DynamicLibrary() override { FreeLibrary(module_); }
  Win32DynamicLibrary(const Win32DynamicLibrary&) = delete;
  Win32DynamicLibrary& operator=(const Win32DynamicLibrary&) = delete;

  void* Symbol(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

// "C:\..." or "\\server\share\...": a name the loader would look for along its search order
// is not one.
bool IsAbsolute(const std::string& path) {
  // The separator is required: "C:unit.dll" has 'u' in third place and is refused, since it
  // depends on the drive's current folder.
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

}  // namespace

std::unique_ptr<DynamicLibrary> Win32DynamicLibraries::Load(const std::string& path,
                                                            std::uint32_t& error,
                                                            std::string& detail) {
  if (!IsAbsolute(path)) {
    error = kErrorInvalidParameter;
    detail = "a library is loaded by its absolute path only, not \"" + path + "\"";
    return nullptr;
  }
  HMODULE module = LoadLibraryW(wide::Widen(path).c_str());
  if (module == nullptr) {
    // Read straight after the failed load, before another system call can replace the thread's
    // last error.
    error = static_cast<std::uint32_t>(GetLastError());
    detail = path + ": " + wide::ErrorText(error);
    return nullptr;
  }
  error = 0;
  detail.clear();
  return std::make_unique<Win32DynamicLibrary>(module);
}

std::string Win32DynamicLibraries::LibraryFileName(const std::string& baseName) const {
  return baseName + ".dll";
}

}  // namespace tervane::platform
