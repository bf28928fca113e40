/*
 * Opens, creates and writes keys under HKEY_LOCAL_MACHINE, returning the Windows error code of
 * each call. The two typed setters lay out their data, terminators included, and pass it to
 * SetValue; results go through Result, which keeps a text for failures. No key handle outlives a
 * call.
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace tervane::platform {

// Success leaves the earlier text in place, so lastFailure_ says something about a call only when
// that call returned an error.
std::uint32_t Win32Registry::Result(long error, const char* call, const std::string& key) {
  if (error != ERROR_SUCCESS) {
    lastFailure_ = std::string(call) + " HKEY_LOCAL_MACHINE\\" + key + ": " +
                   wide::ErrorText(static_cast<unsigned long>(error));
  }
  return static_cast<std::uint32_t>(error);
}

std::uint32_t Win32Registry::OpenKey(const std::string& key) {
  HKEY handle = nullptr;
  const LONG error = RegOpenKeyW(HKEY_LOCAL_MACHINE, wide::Widen(key).c_str(), &handle);
  // The handle serves only to show that the key can be opened.
  if (error == ERROR_SUCCESS) RegCloseKey(handle);
  // A key that is not there is an answer, not a failure worth logging.
  if (error == ERROR_FILE_NOT_FOUND) return static_cast<std::uint32_t>(error);
  return Result(error, "RegOpenKeyW", key);
}

std::uint32_t Win32Registry::CreateKey(const std::string& key) {
  HKEY handle = nullptr;
  const LONG error = RegCreateKeyW(HKEY_LOCAL_MACHINE, wide::Widen(key).c_str(), &handle);
  // RegCreateKeyW also succeeds for a key that already exists, and closing the handle leaves the
  // key in place.
  if (error == ERROR_SUCCESS) RegCloseKey(handle);
  return Result(error, "RegCreateKeyW", key);
}

std::uint32_t Win32Registry::SetValue(const std::string& key, const std::string& name,
                                      unsigned long type, const std::wstring& data) {
  HKEY handle = nullptr;
  LONG error = RegOpenKeyW(HKEY_LOCAL_MACHINE, wide::Widen(key).c_str(), &handle);
  // The key is opened and not created, so it has to exist before a value is set.
  if (error != ERROR_SUCCESS) return Result(error, "RegOpenKeyW", key);
  // `data` already holds every terminating NUL the type needs.
  error = RegSetValueExW(handle, wide::Widen(name).c_str(), 0, type,
                         reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  RegCloseKey(handle);
  return Result(error, "RegSetValueExW", key + " " + name);
}

std::uint32_t Win32Registry::SetStringValue(const std::string& key, const std::string& name,
                                            const std::string& data) {
  std::wstring value = wide::Widen(data);
  // The NUL is pushed into the string so that size() counts it: "ab" is stored as 3 characters, 6
  // bytes.
  value.push_back(L'\0');
  return SetValue(key, name, REG_SZ, value);
}

std::uint32_t Win32Registry::SetMultiStringValue(const std::string& key, const std::string& name,
                                                 const std::vector<std::string>& data) {
  std::wstring value;
  for (const std::string& text : data) {
    value += wide::Widen(text);
    value.push_back(L'\0');
  }
  // {"a", "bc"} becomes a, NUL, b, c, NUL and this last NUL: 6 characters, 12 bytes. An empty list
  // is stored as this NUL alone.
  value.push_back(L'\0');
  return SetValue(key, name, REG_MULTI_SZ, value);
}

}  // namespace tervane::platform
