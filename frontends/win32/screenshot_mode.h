#pragma once

#include <windows.h>

#include <string>

namespace tervane::win32 {

// For scripts/screenshots-windows.sh: with TERVANE_SCREENSHOT_DIR set, every window of the
// program that comes up (the main window, its dialogs, message boxes) is saved as
// <dir>/<n>-<caption>.bmp once it has been on screen for a moment, and then closed the way the
// operator would (its Cancel command), so that a run walks through its windows and ends by
// itself. With TERVANE_SCREENSHOT_ABOUT set, the About box is opened after the main window's
// picture and before the main window is closed. A thread timer drives it, so it also works
// inside the message loops of message boxes.
class ScreenshotMode {
 public:
  static constexpr UINT kSettleMs = 700;

  ScreenshotMode();
  ~ScreenshotMode();
  ScreenshotMode(const ScreenshotMode&) = delete;
  ScreenshotMode& operator=(const ScreenshotMode&) = delete;

  bool enabled() const { return !directory_.empty(); }

  // Starts taking pictures (also of boxes shown before the main window exists). Nothing without
  // TERVANE_SCREENSHOT_DIR.
  void Arm();
  // The window whose system command 0x10 opens the About box.
  void SetMainWindow(HWND mainWindow) { mainWindow_ = mainWindow; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
  void Tick();
  bool Capture(HWND window, const std::wstring& path);

  std::wstring directory_;
  bool wantAbout_ = false;
  bool aboutOpened_ = false;
  HWND mainWindow_ = nullptr;
  UINT_PTR timer_ = 0;
  int taken_ = 0;
  static ScreenshotMode* active_;
};

}  // namespace tervane::win32
