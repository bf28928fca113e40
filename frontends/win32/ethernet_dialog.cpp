/*
 * Shows the information text, the targets and the address in a dialog, and passes the operator's
 * confirm and stop on to the attached CEthernetDlg. The methods that touch the window get it from
 * Dialog(), which creates it on first use, so everything can be filled in before RunModal. Once
 * RunModal has destroyed the window, a later view call would create a new one with the template's
 * contents. The buttons do not end the run themselves while a CEthernetDlg is attached; EndModal
 * does.
 */
#include "frontends/win32/ethernet_dialog.h"

#include "frontends/win32/resource_ids.h"
#include "frontends/win32/win32_text.h"

namespace tervane::win32 {

EthernetDialog::EthernetDialog(DialogContext& context) : DialogWindow(context, IDD_ETHERNET) {}

void EthernetDialog::SetInfoText(const std::string& text, int firstVisibleLine) {
  HWND info = GetDlgItem(Dialog(), IDC_ETHERNET_INFO);
  SetWindowTextW(info, EditControlText(text).c_str());
  // Scrolled from the top: the box has just been filled anew and shows line 0.
  if (firstVisibleLine > 0) SendMessageW(info, EM_LINESCROLL, 0, firstVisibleLine);
}

int EthernetDialog::TargetCount() {
  return static_cast<int>(SendDlgItemMessageW(Dialog(), IDC_TARGET_LIST, CB_GETCOUNT, 0, 0));
}

// CB_INSERTSTRING does not sort, so the target stays at the index the caller gave and a selection
// index can be matched to the caller's own order.
void EthernetDialog::InsertTarget(int index, const std::string& text) {
  SendDlgItemMessageW(Dialog(), IDC_TARGET_LIST, CB_INSERTSTRING, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

int EthernetDialog::TargetSelection() {
  const LRESULT selection = SendDlgItemMessageW(Dialog(), IDC_TARGET_LIST, CB_GETCURSEL, 0, 0);
  return selection == CB_ERR ? -1 : static_cast<int>(selection);
}

// CB_SETCURSEL sends no CBN_SELCHANGE, so a selection made by the program does not come back as a
// command.
void EthernetDialog::SelectTarget(int index) {
  SendDlgItemMessageW(Dialog(), IDC_TARGET_LIST, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void EthernetDialog::ClearTargetText() {
  // WM_CLEAR empties the edit part; the selection goes with it, as the operator sees it.
  SendDlgItemMessageW(Dialog(), IDC_TARGET_LIST, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SendDlgItemMessageW(Dialog(), IDC_TARGET_LIST, WM_CLEAR, 0, 0);
}

void EthernetDialog::SetIpAddressText(const std::string& text) {
  SetDlgItemTextW(Dialog(), IDC_IP_ADDRESS, Widen(text).c_str());
}

// The button's state also governs Enter: the IDOK case in OnMessage asks for it before confirming.
void EthernetDialog::EnableConfirm(bool enabled) {
  EnableWindow(GetDlgItem(Dialog(), IDC_CONFIRM_TAG), enabled ? TRUE : FALSE);
}

void EthernetDialog::AddSystemMenuEntry(const std::string& text, unsigned command) {
  HMENU menu = GetSystemMenu(Dialog(), FALSE);
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, command, Widen(text).c_str());
}

int EthernetDialog::RunModal() {
  // Called for its effect: the base run needs an existing window.
  Dialog();
  const int result = DialogWindow::RunModal();
  Destroy();
  return result;
}

// The one path for the Stop button, Escape and the close box. Without an attached CEthernetDlg the
// run is ended directly, as there is nothing to report to.
void EthernetDialog::Stop() {
  if (dialog_ != nullptr) {
    dialog_->OnStop();
  } else {
    EndModal(IDCANCEL);
  }
}

INT_PTR EthernetDialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == IDC_CONFIRM_TAG && code == BN_CLICKED) {
        if (dialog_ != nullptr) dialog_->OnConfirm();
        return TRUE;
      }
      // Escape arrives as IDCANCEL. Control numbers hold within one dialog only: IDC_ETHERNET_STOP
      // has the same value as IDC_CONNECT in the port dialog.
      if ((id == IDC_ETHERNET_STOP && code == BN_CLICKED) || id == IDCANCEL) {
        Stop();
        return TRUE;
      }
      if (id == IDOK) {
        // Enter presses the default button, "Confirm Selected TAG", when it is enabled.
        if (dialog_ != nullptr && IsWindowEnabled(Item(IDC_CONFIRM_TAG))) dialog_->OnConfirm();
        // Handled in both cases: Enter with the button disabled does nothing.
        return TRUE;
      }
      break;
    }
    case WM_CLOSE:
      Stop();
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

}  // namespace tervane::win32
