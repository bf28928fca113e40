#include "frontends/win32/screenshot_mode.h"

#include <cstdio>

namespace tervane::win32 {

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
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
    const bool plain = (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') ||
                       (*c >= L'0' && *c <= L'9');
    if (plain) {
      part += *c;
    } else if (!part.empty() && part.back() != L'-') {
      part += L'-';
    }
  }
  while (!part.empty() && part.back() == L'-') part.pop_back();
  return part.empty() ? L"window" : part;
}

}  // namespace

ScreenshotMode* ScreenshotMode::active_ = nullptr;

ScreenshotMode::ScreenshotMode()
    : directory_(Environment(L"TERVANE_SCREENSHOT_DIR")),
      wantAbout_(!Environment(L"TERVANE_SCREENSHOT_ABOUT").empty()) {}

ScreenshotMode::~ScreenshotMode() {
  if (timer_ != 0) KillTimer(nullptr, timer_);
  if (active_ == this) active_ = nullptr;
}

void ScreenshotMode::Arm() {
  if (!enabled() || timer_ != 0) return;
  active_ = this;
  timer_ = SetTimer(nullptr, 0, kSettleMs, OnTimer);
}

void CALLBACK ScreenshotMode::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (active_ != nullptr) active_->Tick();
}

void ScreenshotMode::Tick() {
  HWND front = FrontWindow();
  if (front == nullptr) return;
  wchar_t number[16];
  swprintf(number, 16, L"%d-", ++taken_);
  Capture(front, directory_ + L"\\" + number + FileNamePart(front) + L".bmp");
  if (front == mainWindow_ && mainWindow_ != nullptr && wantAbout_ && !aboutOpened_) {
    aboutOpened_ = true;
    // Opened from a posted message: the About box runs its own modal loop, not this timer's.
    PostMessageW(front, WM_SYSCOMMAND, 0x0010, 0);
    return;
  }
  PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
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
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageSize;
  bool written = false;
  if (FILE* out = _wfopen(path.c_str(), L"wb"); out != nullptr) {
    written = fwrite(&file, sizeof(file), 1, out) == 1 &&
              fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, out) == 1 &&
              fwrite(bits, 1, imageSize, out) == imageSize;
    written = fclose(out) == 0 && written;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return written;
}

}  // namespace tervane::win32
