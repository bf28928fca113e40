/*
 * Opens a shared library and hands it out as an object that owns the loader handle. Load checks
 * the path before dlopen sees it, so each kind of refusal gets its own Windows-style code and
 * text, and a null result comes with both set.
 */
#include "platform/posix/posix_dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "platform/posix/windows_error.h"

namespace tervane::platform {
namespace {

class PosixDynamicLibrary final : public DynamicLibrary {
 public:
  explicit PosixDynamicLibrary(void* handle) : handle_(handle) {}
  // Drops this handle's reference to the library; pointers obtained from Symbol must not be used
  // after that.
  ~PosixDynamicLibrary() override { dlclose(handle_); }
  PosixDynamicLibrary(const PosixDynamicLibrary&) = delete;
  PosixDynamicLibrary& operator=(const PosixDynamicLibrary&) = delete;

  void* Symbol(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> PosixDynamicLibraries::Load(const std::string& path,
                                                            std::uint32_t& error,
                                                            std::string& detail) {
  if (path.empty() || path[0] != '/') {
    error = kErrorInvalidParameter;
    detail = "a library is loaded by its absolute path only, not \"" + path + "\"";
    return nullptr;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // ENOTDIR counts as missing too: for /a/b.so it means that /a is a file, not a folder.
    error =
        errno == ENOENT || errno == ENOTDIR ? kErrorModuleNotFound : WindowsErrorFromErrno(errno);
    detail = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Clears any older message, so the text read after a failed dlopen belongs to that call.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = kErrorBadExeFormat;
    detail = why != nullptr ? why : path + ": the loader refused it";
    return nullptr;
  }
  error = 0;
  detail.clear();
  return std::make_unique<PosixDynamicLibrary>(handle);
}

std::string PosixDynamicLibraries::LibraryFileName(const std::string& baseName) const {
  return "lib" + baseName + ".so";
}

}  // namespace tervane::platform
