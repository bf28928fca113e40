/*
 * Walks the program through its windows from a timer, saving a picture and then posting the
 * command that leads to the next window. The constructor reads the settings from the environment,
 * and Arm starts a thread timer whose callback gets no object pointer and so finds the instance
 * through active_. Each Tick deals with one front window: it waits, prepares it for a later tick,
 * or takes it and moves on. Commands are posted rather than sent, so that Tick returns before a
 * nested modal loop starts.
 */
#include "frontends/win32/screenshot_mode.h"

// The common controls' header needs windows.h (from screenshot_mode.h) before it.
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "frontends/win32/resource_ids.h"
#include "updater/ethernet/ethernet_dlg.h"

namespace tervane::win32 {

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  // For a buffer that is too small the call returns the size needed, not the length copied, so a
  // value of MAX_PATH characters or more counts as unset, like an empty one.
  if (length == 0 || length >= MAX_PATH) return {};
  return value;
}

// The window the operator would be looking at: this thread's enabled, visible top-level window
// (a modal box's owner is disabled while the box is up).
HWND FrontWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) -> BOOL {
        if (IsWindowVisible(window) && IsWindowEnabled(window)) {
          *reinterpret_cast<HWND*>(result) = window;
          // Stops at the first match; without one, found stays null and Tick waits for the next
          // timer message.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A caption as a file name: letters and digits, the rest as '-'.
std::wstring FileNamePart(HWND window) {
  wchar_t caption[128] = {};
  GetWindowTextW(window, caption, 128);
  std::wstring part;
  for (const wchar_t* c = caption; *c != L'\0'; ++c) {
    const bool plain =
        (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') || (*c >= L'0' && *c <= L'9');
    if (plain) {
      part += *c;
    } else if (!part.empty() && part.back() != L'-') {
      // A run of other characters gives one dash, and none at the start: "About Foo 1.2 (x)"
      // becomes "About-Foo-1-2-x" once the last dash is dropped.
      part += L'-';
    }
  }
  while (!part.empty() && part.back() == L'-') part.pop_back();
  return part.empty() ? L"window" : part;
}

std::wstring ItemText(HWND window, int id) {
  HWND item = GetDlgItem(window, id);
  if (item == nullptr) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1);
  GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// The updater's "Ethernet Connection" dialog: its target list and its confirm button.
bool IsEthernetDialog(HWND window) {
  // The number alone does not identify the list, since IDC_SETUP_LOG has the same value; hence the
  // check of the confirm button and the class.
  wchar_t kind[16] = {};
  HWND list = GetDlgItem(window, IDC_TARGET_LIST);
  return list != nullptr && GetDlgItem(window, IDC_CONFIRM_TAG) != nullptr &&
         GetClassNameW(list, kind, 16) > 0 && _wcsicmp(kind, L"ComboBox") == 0;
}

// The discovery is over once "NotInList" ends the target list.
bool EthernetListComplete(HWND dialog) {
  const LRESULT count = SendDlgItemMessageW(dialog, IDC_TARGET_LIST, CB_GETCOUNT, 0, 0);
  if (count == CB_ERR || count <= 0) return false;
  wchar_t last[64] = {};
  const LRESULT length = SendDlgItemMessageW(dialog, IDC_TARGET_LIST, CB_GETLBTEXTLEN,
                                             static_cast<WPARAM>(count - 1), 0);
  // CB_GETLBTEXT takes no buffer size, so the length is checked first: at most 63 characters and
  // the terminator fit.
  if (length == CB_ERR || length >= 64) return false;
  SendDlgItemMessageW(dialog, IDC_TARGET_LIST, CB_GETLBTEXT, static_cast<WPARAM>(count - 1),
                      reinterpret_cast<LPARAM>(last));
  std::wstring expected;
  for (const char* c = CEthernetDlg::kNotInList; *c != '\0'; ++c) expected += wchar_t(*c);
  return expected == last;
}

void Click(HWND window, int id) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

}  // namespace

ScreenshotMode* ScreenshotMode::active_ = nullptr;

ScreenshotMode::ScreenshotMode()
    : directory_(Environment(L"TERVANE_SCREENSHOT_DIR")),
      wantAbout_(!Environment(L"TERVANE_SCREENSHOT_ABOUT").empty()) {
  const std::wstring when = Environment(L"TERVANE_SCREENSHOT_WHEN");
  if (when.rfind(L"progress:", 0) == 0) {
    wchar_t* end = nullptr;
    const long percent = std::wcstol(when.c_str() + 9, &end, 10);
    // At least one digit and nothing after the number: "progress:40" sets 40, while "progress:"
    // and "progress:40%" leave the trigger at kNone.
    if (end != when.c_str() + 9 && *end == L'\0') {
      progressPercent_ = static_cast<int>(percent);
      trigger_ = Trigger::kProgress;
    }
  } else if (when.rfind(L"log:", 0) == 0 && when.size() > 4) {
    logText_ = when.substr(4);
    trigger_ = Trigger::kLog;
  }
}

ScreenshotMode::~ScreenshotMode() {
  if (timer_ != 0) KillTimer(nullptr, timer_);
  // Another instance may have been armed since; its pointer must stay.
  if (active_ == this) active_ = nullptr;
}

void ScreenshotMode::Arm() {
  if (!enabled() || timer_ != 0) return;
  active_ = this;
  // Without a window the id passed in is ignored, and the returned one is needed for KillTimer.
  // The timer repeats until then.
  timer_ = SetTimer(nullptr, 0, kSettleMs, OnTimer);
}

void CALLBACK ScreenshotMode::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (active_ != nullptr) active_->Tick();
}

void ScreenshotMode::Tick() {
  HWND front = FrontWindow();
  if (front == nullptr) return;
  const bool goAhead = trigger_ != Trigger::kNone;
  // Tested before the general steps below, so that a run with a trigger leaves the main window
  // alone until the trigger is reached.
  if (front == mainWindow_ && mainWindow_ != nullptr && goAhead) {
    if (!TriggerReached(front)) return;
    Take(front);
    PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  if (IsEthernetDialog(front)) {
    // The units are still answering, or the unit confirmed is being reached.
    if (ethernetTaken_ || !EthernetListComplete(front)) return;
    // The dialog can stay in front with a complete list after the confirm; without this flag each
    // tick would take and confirm it again.
    ethernetTaken_ = true;
    Take(front);
    // The last entry is "NotInList", so a count of 2 means one unit at index 0, and a count of 1
    // means there is none to confirm.
    if (goAhead && SendDlgItemMessageW(front, IDC_TARGET_LIST, CB_GETCOUNT, 0, 0) > 1) {
      // The first unit listed, as the operator confirms its tag.
      SendDlgItemMessageW(front, IDC_TARGET_LIST, CB_SETCURSEL, 0, 0);
      Click(front, IDC_CONFIRM_TAG);
    } else {
      PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    return;
  }
  // A closed port list shows only its selection: show the first port, to see how it reads. The
  // picture waits for the next tick, when the dialog has been drawn with it.
  if (GetDlgItem(front, IDC_PORT_COMBO) != nullptr &&
      SendDlgItemMessageW(front, IDC_PORT_COMBO, CB_GETCURSEL, 0, 0) == CB_ERR &&
      SendDlgItemMessageW(front, IDC_PORT_COMBO, CB_GETCOUNT, 0, 0) > 0) {
    SendDlgItemMessageW(front, IDC_PORT_COMBO, CB_SETCURSEL, 0, 0);
    return;
  }
  Take(front);
  if (front == mainWindow_ && mainWindow_ != nullptr && wantAbout_ && !aboutOpened_) {
    aboutOpened_ = true;
    // Opened from a posted message: the About box runs its own modal loop, not this timer's.
    PostMessageW(front, WM_SYSCOMMAND, 0x0010, 0);
    // The main window stays open for now; aboutOpened_ lets a later tick go on to close it.
    return;
  }
  // Going ahead: Yes to a question, OK to a note.
  for (const int answer : {IDYES, IDOK}) {
    if (goAhead && GetDlgItem(front, answer) != nullptr) {
      Click(front, answer);
      return;
    }
  }
  PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

bool ScreenshotMode::TriggerReached(HWND mainWindow) const {
  if (trigger_ == Trigger::kProgress) {
    HWND bar = GetDlgItem(mainWindow, IDC_PROGRESS);
    if (bar == nullptr) return false;
    PBRANGE range = {};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    const int span = range.iHigh - range.iLow;
    // Multiplied out to avoid rounding: with a range of 0 to 200 and 45 percent, position 90 gives
    // 9000 >= 9000 and is enough, 89 is not. A range without a span never counts as reached.
    return span > 0 && (position - range.iLow) * 100 >= progressPercent_ * span;
  }
  // Tick asks only when a trigger is set, so this is the log case. The constructor refuses an
  // empty text, which would be found at once.
  return ItemText(mainWindow, IDC_LOG).find(logText_) != std::wstring::npos;
}

void ScreenshotMode::Take(HWND window) {
  wchar_t number[16];
  swprintf(number, 16, L"%d-", ++taken_);
  // The number keeps windows with equal captions apart: a third picture, captioned "Setup", is
  // saved as "3-Setup.bmp". A failed capture uses up its number and the run goes on.
  Capture(window, directory_ + L"\\" + number + FileNamePart(window) + L".bmp");
}

bool ScreenshotMode::Capture(HWND window, const std::wstring& path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A positive height makes the rows run bottom-up, the order a BMP file stores them in, so the
  // bits can be written unchanged.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copied from the screen, so whatever covers the window is in the picture too.
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI may batch its calls; the copy has to be finished before the bits are read directly.
  GdiFlush();
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  // The pixels follow the two headers directly, as 24-bit images need no colour table.
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageSize;
  bool written = false;
  if (FILE* out = _wfopen(path.c_str(), L"wb"); out != nullptr) {
    written = fwrite(&file, sizeof(file), 1, out) == 1 &&
              fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, out) == 1 &&
              fwrite(bits, 1, imageSize, out) == imageSize;
    // fclose stands first so that the file is closed even after a failed write, and an error while
    // flushing counts as a failure.
    written = fclose(out) == 0 && written;
  }
  // A bitmap cannot be deleted while it is selected into a DC.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return written;
}

}  // namespace tervane::win32
