#pragma once

#include <string>

namespace tervane::win32 {

// The core's texts are UTF-8; Win32's wide calls take UTF-16. Malformed UTF-8 becomes U+FFFD.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// A text as an edit control shows it: every line end "\r\n" (a lone "\n" or "\r" would show as
// a box or join two lines).
std::wstring EditControlText(const std::string& text);

}  // namespace tervane::win32
