/*
 * Finds the running program's folder by reading its full path into a growing buffer and cutting it
 * at the last backslash.
 */
#include "platform/win32/win32_program_folder.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace tervane::platform {

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    // A cut name fills the buffer exactly: try a larger one.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Doubling from 260 reaches 33280 after seven steps, and that is the last size tried.
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return "";
  return wide::Narrow(path.substr(0, slash));
}

}  // namespace tervane::platform
