/*
 * Shows the firmware updater logic's state in a dialog and sends the operator's actions back to
 * it. The logic's setters reach the controls through Window(), which goes through Create, while
 * clicks and system menu commands arrive in OnMessage and go to the attached window_. Closing has
 * a single route: WM_CLOSE is turned into the Quit command, which goes to the logic, and EndDialog
 * is what ends the modal loop.
 */
#include "frontends/win32/update_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include "frontends/win32/message_box.h"
#include "frontends/win32/resource_ids.h"
#include "frontends/win32/win32_text.h"
#include "updater/window/update_window.h"

namespace tervane::win32 {

UpdateWindow::UpdateWindow(DialogContext& context)
    : DialogWindow(context, IDD_UPDATE_WINDOW), about_(context), fileChooser_(ChooseEecFile) {}

HWND UpdateWindow::Window() {
  // The core sets controls before the window is shown: they go to the window from the start.
  return Create(nullptr);
}

INT_PTR UpdateWindow::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG: {
      AddSystemMenuItems();
      bigIcon_ = static_cast<HICON>(LoadImageW(context_.resources, MAKEINTRESOURCEW(IDI_APP_ICON),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_SHARED));
      smallIcon_ = static_cast<HICON>(LoadImageW(
          context_.resources, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
          GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
      SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
      SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
      // SetProgress positions are therefore on a scale of 0 to 100.
      SendDlgItemMessageW(hwnd(), IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      // The log box is the operator's to read; Start takes Enter.
      SetFocus(Item(IDC_START));
      // FALSE tells the dialog manager that the focus is already set. With TRUE it would move it
      // to its own default control.
      return FALSE;
    }
    case WM_COMMAND:
      // BN_CLICKED is 0, the code Escape's IDCANCEL carries too, so Escape passes this test while
      // the log box's edit notifications do not.
      if (HIWORD(wParam) != BN_CLICKED) break;
      if (LOWORD(wParam) == IDC_START) {
        if (window_ != nullptr) window_->OnStart();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        // Quit, Escape and the close box: the Quit path closes the port and files first.
        if (window_ != nullptr) {
          // Nothing here ends the window after this call; that is left to the logic, through
          // EndDialog.
          window_->OnQuit();
        } else {
          EndDialog();
        }
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // Sent rather than posted, so the Quit path has run before WM_CLOSE returns.
      SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(Item(IDCANCEL)));
      return TRUE;
    case WM_SYSCOMMAND: {
      // The low four bits belong to Windows. The commands 16 and 32 are multiples of 16 and
      // survive the mask: 0x0012 becomes 0x0010, which is 16.
      const unsigned command = static_cast<unsigned>(wParam & 0xFFF0);
      if (command == CNvFirmwareUpdaterDlg::kAboutCommand ||
          command == CNvFirmwareUpdaterDlg::kSelectFileCommand) {
        if (window_ != nullptr) window_->OnSysCommand(command);
        return TRUE;
      }
      break;
    }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(bigIcon_);
    default:
      break;
  }
  return FALSE;
}

void UpdateWindow::AddSystemMenuItems() {
  HMENU menu = GetSystemMenu(hwnd(), FALSE);
  if (menu == nullptr) return;
  wchar_t about[128] = {};
  wchar_t selectFile[128] = {};
  LoadStringW(context_.resources, IDS_ABOUT_UPDATER, about, 128);
  LoadStringW(context_.resources, IDS_SELECT_IMAGE_FILE, selectFile, 128);
  // Checked before the first append, so a missing About text leaves the system menu as it was.
  if (about[0] == L'\0') return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, CNvFirmwareUpdaterDlg::kSelectFileCommand, selectFile);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, CNvFirmwareUpdaterDlg::kAboutCommand, about);
}

void UpdateWindow::ShowLog(const std::string& logText) {
  HWND log = GetDlgItem(Window(), IDC_LOG);
  // Replaces the whole text each time, so logText must be the full log and not just the new lines.
  SetWindowTextW(log, EditControlText(logText).c_str());
  // The newest line in sight.
  const LRESULT length = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, length, length);
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

int UpdateWindow::ShowMessageBox(const std::string& text, const std::string& title,
                                 unsigned style) {
  // Uses hwnd() rather than Window(), so a message box does not itself cause the window to be
  // created.
  return win32::ShowMessageBox(hwnd(), text, title, style);
}

void UpdateWindow::SetProgress(int position) {
  SendDlgItemMessageW(Window(), IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void UpdateWindow::SetAddressText(const std::string& text) {
  SetDlgItemTextW(Window(), IDC_ADDRESS, Widen(text).c_str());
}

void UpdateWindow::EnableStart(bool enabled) {
  EnableWindow(GetDlgItem(Window(), IDC_START), enabled ? TRUE : FALSE);
}

void UpdateWindow::SetQuitCaption(const std::string& caption) {
  SetDlgItemTextW(Window(), IDCANCEL, Widen(caption).c_str());
}

// This member hides the Win32 function of the same name. The calls below need their leading "::"
// to reach Win32 and not this method.
void UpdateWindow::ShowWindow(bool visible) {
  HWND window = Window();
  if (visible) {
    ::ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
  } else {
    ::ShowWindow(window, SW_HIDE);
  }
}

void UpdateWindow::EndDialog() {
  // Ends the loop that RunModal started. The Win32 EndDialog, hidden by this member, is not used.
  EndModal(IDCANCEL);
}

void UpdateWindow::RunAboutBox() {
  about_.Run(Window());
}

std::optional<std::string> UpdateWindow::ChooseImageFile() {
  return fileChooser_();
}

std::optional<std::string> UpdateWindow::ChooseEecFile() {
  // The dialog reads this buffer as the initial file name, so it must start out empty.
  wchar_t file[MAX_PATH] = {};
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = nullptr;
  // Pairs of label and pattern, closed by an extra null. The literal's own terminator supplies
  // that last one.
  dialog.lpstrFilter = L"eec\0*.eec\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  // Zero covers a cancelled dialog and a failed one alike, for instance when the path does not fit
  // the buffer. The caller gets nullopt for both.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  return Narrow(file);
}

}  // namespace tervane::win32
