/*
 * Puts the setup logic's log, boxes and close requests on screen and passes Start and the About
 * command back to it. Run drives the order: the window is created, the logic's opening step runs
 * while opening_ is set, then the modal loop runs until EndModal gives it a result. Creating the
 * dialog also records the template's client size and control places, which the sizing messages and
 * LayOut measure from afterwards.
 */
#include "frontends/win32/setup_window.h"

#include <algorithm>

#include "frontends/win32/message_box.h"
#include "frontends/win32/resource_ids.h"
#include "frontends/win32/win32_text.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::win32 {

namespace {

using Window = setup::CKorvelImveraQuelarUpdateDlg;

// The controls that move with the sizing border, in the order of templateRects_.
constexpr int kLaidOut[4] = {IDC_SETUP_LOG, IDC_SETUP_START, IDOK, IDCANCEL};

}  // namespace

SetupWindow::SetupWindow(DialogContext& context)
    : DialogWindow(context, IDD_SETUP_WINDOW), about_(context) {}

int SetupWindow::Run() {
  if (Create(nullptr) == nullptr) return IDCANCEL;
  // Reset on each run, so that a close request left from an earlier one cannot end this one.
  closeRequested_ = false;
  opening_ = true;
  // Runs to its end here, before the modal loop. A RequestClose made meanwhile only sets
  // closeRequested_, since there is no loop yet for EndModal to end.
  if (window_ != nullptr) window_->OnInitDialog();
  opening_ = false;
  // A close asked for while opening ends the window before it is ever shown.
  if (closeRequested_) {
    Destroy();
    return IDCANCEL;
  }
  SetFocus(Item(IDOK));
  const int result = RunModal();
  Destroy();
  return result;
}

INT_PTR SetupWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      AddSystemMenuItem();
      // LR_SHARED leaves both icons to the system, so they must not be destroyed here. The big one
      // is kept to answer WM_QUERYDRAGICON too.
      bigIcon_ = static_cast<HICON>(LoadImageW(context_.resources, MAKEINTRESOURCEW(IDI_APP_ICON),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_SHARED));
      smallIcon_ = static_cast<HICON>(LoadImageW(
          context_.resources, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
          GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
      SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
      SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
      RECT client;
      GetClientRect(hwnd(), &client);
      // A client rectangle starts at 0,0, so right and bottom are its width and height. A cx of 0
      // means that the template has not been measured yet, and both sizing messages test for it.
      templateClient_ = {client.right, client.bottom};
      for (int i = 0; i < 4; ++i) {
        GetWindowRect(Item(kLaidOut[i]), &templateRects_[i]);
        // Screen to client coordinates, as SetWindowPos expects for child windows. A RECT is
        // converted as two points, hence the 2.
        MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&templateRects_[i]), 2);
      }
      return TRUE;
    }
    case WM_GETMINMAXINFO: {
      // Never smaller than the template: the controls would overlap.
      if (templateClient_.cx == 0) break;
      // The minimum applies to the outer window, so the client size is grown by the frame. The
      // grown rectangle can have a negative left and top, which is why the size is taken as
      // differences.
      RECT frame = {0, 0, templateClient_.cx, templateClient_.cy};
      AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd(), GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(hwnd(), GWL_EXSTYLE)));
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return TRUE;
    }
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED && templateClient_.cx != 0) {
        LayOut(LOWORD(lParam), HIWORD(lParam));
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_SETUP_START && HIWORD(wParam) == BN_CLICKED) {
        if (window_ != nullptr) window_->OnStart();
        return TRUE;
      }
      // The notification code is not checked, and Escape arrives here as IDCANCEL as well. The
      // control's ID becomes the result that Run returns.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndModal(LOWORD(wParam));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndModal(IDCANCEL);
      return TRUE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off before
      // comparing. Other commands, such as move and size, return FALSE and keep their default
      // handling.
      if ((wParam & 0xFFF0) == Window::kAboutCommand) {
        if (window_ != nullptr) window_->OnSysCommand(static_cast<unsigned>(wParam));
        return TRUE;
      }
      break;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(bigIcon_);
    default:
      break;
  }
  return FALSE;
}

void SetupWindow::AddSystemMenuItem() {
  // FALSE asks for this window's own copy of the system menu, which may be changed. Without the
  // About text nothing is added, not even the separator.
  HMENU menu = GetSystemMenu(hwnd(), FALSE);
  if (menu == nullptr) return;
  wchar_t about[128] = {};
  LoadStringW(context_.resources, IDS_ABOUT_SETUP, about, 128);
  if (about[0] == L'\0') return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, Window::kAboutCommand, about);
}

// Places are worked out from the template each time, not from where the controls are now, so
// repeated sizing does not add up. With a template of 400 x 300 and a client area of 500 x 340, dx
// is 100 and dy is 40: the log grows by both, Start moves 100 right, IDOK moves by both and Cancel
// moves 40 down. Below the template size both stay 0.
void SetupWindow::LayOut(int clientWidth, int clientHeight) {
  const int dx = std::max(0, clientWidth - static_cast<int>(templateClient_.cx));
  const int dy = std::max(0, clientHeight - static_cast<int>(templateClient_.cy));
  for (int i = 0; i < 4; ++i) {
    const RECT& r = templateRects_[i];
    int x = r.left;
    int y = r.top;
    int width = r.right - r.left;
    int height = r.bottom - r.top;
    switch (kLaidOut[i]) {
      case IDC_SETUP_LOG:
        width += dx;
        height += dy;
        break;
      case IDC_SETUP_START:
        x += dx;
        break;
      case IDOK:
        x += dx;
        y += dy;
        break;
      default:  // Cancel
        y += dy;
        break;
    }
    SetWindowPos(Item(kLaidOut[i]), nullptr, x, y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(hwnd(), nullptr, TRUE);
}

void SetupWindow::ShowLog(const std::string& logText) {
  HWND log = Item(IDC_SETUP_LOG);
  SetWindowTextW(log, EditControlText(logText).c_str());
  const LRESULT length = GetWindowTextLengthW(log);
  // An equal start and end selects nothing and puts the caret after the last character, so that
  // EM_SCROLLCARET brings the newest line into sight.
  SendMessageW(log, EM_SETSEL, length, length);
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
  // The setup sequence runs inside the Start click without returning to the message loop:
  // paint the log now, or it would only show when the sequence is over.
  UpdateWindow(log);
}

int SetupWindow::ShowMessageBox(const std::string& text, const std::string& title,
                                unsigned style) {
  // While the window opens it is not on screen yet: its boxes stand alone.
  return win32::ShowMessageBox(IsWindowVisible(hwnd()) ? hwnd() : nullptr, text, title, style);
}

void SetupWindow::RequestClose() {
  if (opening_) {
    closeRequested_ = true;
    return;
  }
  // As the close message: handled once the handler that asked has returned.
  context_.loop.Post([this]() {
    // The window may have been destroyed between the request and this call.
    if (hwnd() != nullptr) EndModal(IDCANCEL);
  });
}

void SetupWindow::RunAboutBox() {
  about_.Run(hwnd());
}

}  // namespace tervane::win32
