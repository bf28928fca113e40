#pragma once

#include <windows.h>

#include "frontends/win32/dialog_window.h"

namespace tervane::win32 {

// The About box of either program (template 100 of its resources): the icon, name and version,
// the notice and OK. OK, Escape and the close box end it.
class AboutBox final : public DialogWindow {
 public:
  explicit AboutBox(DialogContext& context);

  // Runs it modally over `owner`.
  void Run(HWND owner);

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void FitTexts();
};

}  // namespace tervane::win32
