/*
 * Turns UTF-8 text into the UTF-16 form that an edit control shows properly.
 */
#include "frontends/win32/win32_text.h"

#include <windows.h>

namespace tervane::win32 {

std::wstring EditControlText(const std::string& text) {
  const std::wstring wide = Widen(text);
  std::wstring shown;
  shown.reserve(wide.size() + wide.size() / 16);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c == L'\r') {
      shown += L"\r\n";
      // Skips the second half of a pair, so "a\r\nb\n" becomes "a\r\nb\r\n" without an empty line.
      if (i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      shown += L"\r\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace tervane::win32
