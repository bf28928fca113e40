#include "frontends/win32/about_box.h"

#include "frontends/win32/resource_ids.h"

namespace tervane::win32 {

AboutBox::AboutBox(DialogContext& context) : DialogWindow(context, IDD_ABOUT) {}

void AboutBox::Run(HWND owner) {
  if (Create(owner) == nullptr) return;
  RunModal();
  Destroy();
}

INT_PTR AboutBox::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndModal(LOWORD(wParam));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndModal(IDCANCEL);
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

}  // namespace tervane::win32
