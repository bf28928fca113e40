#pragma once

#include <windows.h>

#include <functional>

#include "platform/event_loop.h"

namespace tervane::win32 {

// What the dialogs need of the program: the event loop whose nested runs make them modal (so
// that the core's timers keep firing under them), the module holding the templates, and where a
// modeless dialog registers for IsDialogMessage (Tab, Enter, Escape). Tests pass a virtual loop
// and send the messages themselves.
struct DialogContext {
  platform::EventLoop& loop;
  HINSTANCE resources = nullptr;
  std::function<void(HWND)> addDialog;
  std::function<void(HWND)> removeDialog;
};

// A dialog created from its template as a modeless window and run modally as a nested run of
// the event loop: the owner is disabled meanwhile, as DialogBox would, but the loop keeps
// serving timers, posted calls and watched handles.
class DialogWindow {
 public:
  DialogWindow(DialogContext& context, int templateId) : context_(context), templateId_(templateId) {}
  virtual ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  // Creates the dialog (hidden unless its template is visible) when it does not exist yet.
  HWND Create(HWND owner);
  void Destroy();
  HWND hwnd() const { return hwnd_; }
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

  // Shows the dialog and runs the loop until EndModal; returns EndModal's result. An EndModal
  // that came first (while the dialog was set up) ends it at once. A loop that can no longer
  // wait ends it with IDCANCEL.
  int RunModal();
  // Hides the dialog and gives the owner back its input at once; the modal run returns as soon
  // as the loop is back at its level.
  void EndModal(int result);
  bool IsRunningModal() const { return running_; }

 protected:
  // The dialog's messages; what DLGPROC returns (FALSE: the default handling).
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Called after WM_INITDIALOG has been handled by OnMessage, before the dialog is shown.
  virtual void OnCreated() {}

  DialogContext& context_;

 private:
  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void ReleaseOwner();

  int templateId_;
  HWND hwnd_ = nullptr;
  HWND disabledOwner_ = nullptr;
  bool running_ = false;
  bool ended_ = false;
  int result_ = IDCANCEL;
  int runDepth_ = 0;
};

}  // namespace tervane::win32
