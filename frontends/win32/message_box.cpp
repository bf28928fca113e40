/*
 * Finds a visible owner for a message box, or none, then blocks until it is answered and returns
 * the chosen button's id.
 */
#include "frontends/win32/message_box.h"

#include "frontends/win32/win32_text.h"

namespace tervane::win32 {

int ShowMessageBox(HWND owner, const std::string& text, const std::string& title, unsigned style) {
  if (owner == nullptr || !IsWindowVisible(owner)) {
    owner = GetActiveWindow();
    if (owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  }
  return MessageBoxW(owner, EditControlText(text).c_str(), Widen(title).c_str(), style);
}

}  // namespace tervane::win32
