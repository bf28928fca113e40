#include "frontends/win32/dialog_window.h"

namespace tervane::win32 {

DialogWindow::~DialogWindow() {
  Destroy();
}

HWND DialogWindow::Create(HWND owner) {
  if (hwnd_ != nullptr) return hwnd_;
  CreateDialogParamW(context_.resources, MAKEINTRESOURCEW(templateId_), owner, Procedure,
                     reinterpret_cast<LPARAM>(this));
  if (hwnd_ != nullptr) {
    if (context_.addDialog) context_.addDialog(hwnd_);
    OnCreated();
  }
  return hwnd_;
}

void DialogWindow::Destroy() {
  if (hwnd_ == nullptr) return;
  ReleaseOwner();
  if (context_.removeDialog) context_.removeDialog(hwnd_);
  HWND hwnd = hwnd_;
  hwnd_ = nullptr;
  SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  DestroyWindow(hwnd);
}

int DialogWindow::RunModal() {
  if (ended_) {
    ended_ = false;
    return result_;
  }
  if (hwnd_ == nullptr) return IDCANCEL;
  HWND owner = GetWindow(hwnd_, GW_OWNER);
  if (owner != nullptr && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    disabledOwner_ = owner;
  }
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  running_ = true;
  runDepth_ = context_.loop.Depth() + 1;
  while (!ended_) {
    const int code = context_.loop.Run();
    // A loop with nothing left to wait for (or that cannot wait) would never bring an end.
    if (!ended_ && code < 0) {
      result_ = IDCANCEL;
      break;
    }
  }
  running_ = false;
  ended_ = false;
  ReleaseOwner();
  if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
  return result_;
}

void DialogWindow::EndModal(int result) {
  result_ = result;
  ended_ = true;
  // The owner first, so that it is the window that gets activated when this one goes.
  ReleaseOwner();
  if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
  // A box opened over this dialog runs a deeper level; this run ends when that one has.
  if (running_ && context_.loop.Depth() == runDepth_) context_.loop.Quit(result);
}

void DialogWindow::ReleaseOwner() {
  if (disabledOwner_ == nullptr) return;
  EnableWindow(disabledOwner_, TRUE);
  disabledOwner_ = nullptr;
}

INT_PTR CALLBACK DialogWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<DialogWindow*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->hwnd_ = hwnd;
  }
  if (self == nullptr) return FALSE;
  return self->OnMessage(message, wParam, lParam);
}

}  // namespace tervane::win32
