#pragma once

#include <windows.h>

#include "frontends/win32/dialog_window.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_event_loop.h"

namespace tervane::win32 {

// The programs' dialogs run in the thread's Win32EventLoop, which gives their keyboard messages
// to IsDialogMessage.
inline DialogContext LoopDialogs(platform::Win32EventLoop& loop, HINSTANCE resources) {
  return DialogContext{loop, resources, [&loop](HWND hwnd) { loop.AddDialog(hwnd); },
                       [&loop](HWND hwnd) { loop.RemoveDialog(hwnd); }};
}

// The command line as UTF-8 arguments, the program's name first.
using platform::wide::CommandLineArguments;

}  // namespace tervane::win32
