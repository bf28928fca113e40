#pragma once

#include <string>

#include "platform/win32/wide_text.h"

namespace tervane::win32 {

// The core's texts are UTF-8; Win32's wide calls take UTF-16.
using platform::wide::Narrow;
using platform::wide::Widen;

// A text as an edit control shows it: every line end "\r\n" (a lone "\n" or "\r" would show as
// a box or join two lines).
std::wstring EditControlText(const std::string& text);

}  // namespace tervane::win32
