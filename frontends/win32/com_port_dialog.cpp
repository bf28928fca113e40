/*
 * Turns the port list's view calls into combo box messages, and the operator's commands into calls
 * on the attached CComportDlg. The window comes from Create(owner_), which makes it on first use
 * and returns the same one afterwards, so the list can be filled before RunModal; SetOwner has to
 * come before that first use to have an effect. RunModal destroys the window when the run ends,
 * and the list and the menu entry go with it.
 */
#include "frontends/win32/com_port_dialog.h"

#include "frontends/win32/resource_ids.h"
#include "frontends/win32/win32_text.h"

namespace tervane::win32 {

ComPortDialog::ComPortDialog(DialogContext& context) : DialogWindow(context, IDD_COM_PORT) {}

HWND ComPortDialog::Combo() {
  return GetDlgItem(Create(owner_), IDC_PORT_COMBO);
}

std::wstring ComPortDialog::ItemText(const std::string& text, const std::string& devicePath) {
  // "\\.\COM5" says nothing that "COM5" does not.
  if (devicePath.empty() || devicePath == text || devicePath == "\\\\.\\" + text) {
    return Widen(text);
  }
  // For example, "COM5" with the path "COM7" reads "COM5  (COM7)", while an empty path leaves just
  // "COM5".
  return Widen(text) + L"  (" + Widen(devicePath) + L")";
}

int ComPortDialog::ItemCount() {
  return static_cast<int>(SendMessageW(Combo(), CB_GETCOUNT, 0, 0));
}

void ComPortDialog::InsertItem(int index, const std::string& text, const std::string& devicePath) {
  // The temporary string lives until SendMessageW has returned, by which time the combo box has
  // handled it.
  SendMessageW(Combo(), CB_INSERTSTRING, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(ItemText(text, devicePath).c_str()));
}

void ComPortDialog::DeleteItem(int index) {
  SendMessageW(Combo(), CB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

int ComPortDialog::CurrentSelection() {
  const LRESULT selection = SendMessageW(Combo(), CB_GETCURSEL, 0, 0);
  // CB_ERR means that no list item is selected, also when the edit part holds typed text.
  return selection == CB_ERR ? -1 : static_cast<int>(selection);
}

void ComPortDialog::ClearEditText() {
  SendMessageW(Combo(), WM_CLEAR, 0, 0);
}

void ComPortDialog::AddSystemMenuEntry(const std::string& text, unsigned command) {
  // FALSE gives this window's own copy of the system menu, which can be changed; a second call in
  // the same run would append the entry again.
  HMENU menu = GetSystemMenu(Create(owner_), FALSE);
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, command, Widen(text).c_str());
}

bool ComPortDialog::IsEscapeKeyDown() {
  // The high bit: down now (the low one only says it was pressed since some earlier call).
  return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
}

int ComPortDialog::RunModal() {
  // The base run returns IDCANCEL at once when there is no window, so one is made here if no view
  // call did it.
  Create(owner_);
  const int result = DialogWindow::RunModal();
  Destroy();
  return result;
}

INT_PTR ComPortDialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      // With nothing attached, Cancel must still be able to end the run; the other commands are
      // left unhandled.
      if (dialog_ == nullptr) {
        if (id == IDCANCEL) EndModal(IDCANCEL);
        return id == IDCANCEL ? TRUE : FALSE;
      }
      if (id == IDC_CONNECT && code == BN_CLICKED) {
        dialog_->OnConnect();
      } else if (id == IDC_TRY_LATER && code == BN_CLICKED) {
        dialog_->OnTryLater();
      } else if (id == IDOK) {
        // Enter where no button has the focus: Connect, never an end without an outcome.
        dialog_->OnOK();
      } else if (id == IDCANCEL) {
        // Nothing is ended here: with a dialog attached, the run goes on until EndModal is called
        // through the view.
        dialog_->OnCancel();
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case WM_CLOSE:
      // The close box and Alt+F4: the cancel path.
      if (dialog_ != nullptr) {
        dialog_->OnCancel();
      } else {
        EndModal(IDCANCEL);
      }
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

}  // namespace tervane::win32
