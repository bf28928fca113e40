#pragma once

#include <windows.h>

#include <string>

#include "frontends/win32/about_box.h"
#include "frontends/win32/dialog_window.h"
#include "setup/setup_window_view.h"

namespace tervane::setup {
class CKorvelImveraQuelarUpdateDlg;
}

namespace tervane::win32 {

// The window "Quelar Update for Korvel Imvera" (template 102 of the setup assistant): the log,
// Start, Exit and Cancel, and the About entry in the system menu. It shows what
// CKorvelImveraQuelarUpdateDlg sets and hands Start and the system command to it. The sizing
// border widens the log; the buttons keep to their corners.
class SetupWindow final : public DialogWindow, public setup::SetupWindowView {
 public:
  explicit SetupWindow(DialogContext& context);

  void Attach(setup::CKorvelImveraQuelarUpdateDlg& window) { window_ = &window; }

  // Makes the window, runs the opening checks, then (unless they asked it to close) shows it
  // and runs it until Exit, Cancel or the close box. IDOK or IDCANCEL.
  int Run();

  AboutBox& aboutBox() { return about_; }

  // MessageView
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  // SetupWindowView
  void RequestClose() override;
  void RunAboutBox() override;

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void AddSystemMenuItem();
  void LayOut(int clientWidth, int clientHeight);

  setup::CKorvelImveraQuelarUpdateDlg* window_ = nullptr;
  AboutBox about_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  bool opening_ = false;
  bool closeRequested_ = false;
  // The client area and the controls' places as the template made them.
  SIZE templateClient_ = {};
  RECT templateRects_[4] = {};
};

}  // namespace tervane::win32
