/*
 * Builds the box hidden or shown as its template says, fits it to the current font and runs it
 * modally. Creating the dialog sends WM_INITDIALOG, so FitTexts has resized the controls and the
 * frame before RunModal enters its nested loop. OK, Cancel and close lead to EndModal, which ends
 * that loop, and Run then destroys the window. The next Run therefore measures from the template's
 * sizes again, not from widened ones.
 */
#include "frontends/win32/about_box.h"

#include <algorithm>

#include "frontends/win32/resource_ids.h"

namespace tervane::win32 {

AboutBox::AboutBox(DialogContext& context) : DialogWindow(context, IDD_ABOUT) {}

void AboutBox::Run(HWND owner) {
  if (Create(owner) == nullptr) return;
  RunModal();
  Destroy();
}

void AboutBox::FitTexts() {
  // A font wider than the template's (another system font, a larger scale) would wrap or cut
  // the texts: the box widens by what the widest text lacks, and OK moves with its right edge.
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd(), WM_GETFONT, 0, 0));
  HDC dc = GetDC(hwnd());
  HGDIOBJ oldFont = SelectObject(dc, font);
  int extra = 0;
  for (int id : {IDC_ABOUT_VERSION, IDC_ABOUT_NOTICE}) {
    wchar_t text[256] = {};
    GetDlgItemTextW(hwnd(), id, text, 256);
    SIZE needed = {};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &needed);
    RECT place;
    GetClientRect(Item(id), &place);
    // A client rectangle starts at 0, so place.right is the control's width. A text of 210 in a
    // control of 200 gives 210 - 200 + 1 = 11; the larger of both results is kept, and 0 when both
    // fit.
    extra = std::max(extra, static_cast<int>(needed.cx - place.right + 1));
  }
  SelectObject(dc, oldFont);
  ReleaseDC(hwnd(), dc);
  if (extra <= 0) return;
  for (int id : {IDC_ABOUT_VERSION, IDC_ABOUT_NOTICE, IDOK}) {
    RECT place;
    GetWindowRect(Item(id), &place);
    // Two points, the corners of the rectangle: SetWindowPos takes a child's position in its
    // parent's client coordinates, while GetWindowRect gives screen coordinates.
    MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&place), 2);
    if (id == IDOK) {
      SetWindowPos(Item(id), nullptr, place.left + extra, place.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      SetWindowPos(Item(id), nullptr, 0, 0, place.right - place.left + extra,
                   place.bottom - place.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  RECT frame;
  GetWindowRect(hwnd(), &frame);
  SetWindowPos(hwnd(), nullptr, 0, 0, frame.right - frame.left + extra, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR AboutBox::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      FitTexts();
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
