#pragma once

#include <windows.h>

#include <string>

namespace tervane::win32 {

// A modal MessageBoxW; the core's styles and answers are Win32's own values. Over `owner` when it
// is shown, else over this thread's active window (a selection dialog while the main window is
// hidden), else without an owner.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& title, unsigned style);

}  // namespace tervane::win32
