#pragma once

#include <windows.h>

#include <string>

#include "frontends/win32/dialog_window.h"
#include "updater/serial/comport_dlg.h"

namespace tervane::win32 {

// "Select Virtual Com Port" (template 130): the port list and Connect / Try-Later. CComportDlg
// keeps the outcome; the sequencer fills the list and ends the dialog from its timer ticks while
// this dialog's modal run goes on. The dialog is made anew for every run, from its template,
// so that the system menu gets its About entry once.
class ComPortDialog final : public DialogWindow, public ComPortDialogView {
 public:
  explicit ComPortDialog(DialogContext& context);

  void Attach(CComportDlg& dialog) { dialog_ = &dialog; }
  // The window the dialog is owned by (and disables while it runs).
  void SetOwner(HWND owner) { owner_ = owner; }

  // ComPortDialogView
  int ItemCount() override;
  void InsertItem(int index, const std::string& text, const std::string& devicePath) override;
  void DeleteItem(int index) override;
  int CurrentSelection() override;
  void ClearEditText() override;
  void AddSystemMenuEntry(const std::string& text, unsigned command) override;
  bool IsEscapeKeyDown() override;
  int RunModal() override;
  void EndModal(int result) override { DialogWindow::EndModal(result); }

  // The text a port is listed with: its name, and the device beside it when that says more.
  static std::wstring ItemText(const std::string& text, const std::string& devicePath);

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HWND Combo();

  CComportDlg* dialog_ = nullptr;
  HWND owner_ = nullptr;
};

}  // namespace tervane::win32
