#pragma once

#include <windows.h>

#include <string>

namespace tervane::win32 {

// For scripts/screenshots/windows.sh: with TERVANE_SCREENSHOT_DIR set, every window of the
// program that comes up (the main window, its dialogs, message boxes) is saved as
// <dir>/<n>-<caption>.bmp once it has been on screen for a moment, and then closed the way the
// operator would (its Cancel command), so that a run walks through its windows and ends by
// itself. With TERVANE_SCREENSHOT_ABOUT set, the About box is opened after the main window's
// picture and before the main window is closed. The Ethernet dialog is taken once its target
// list is complete (it ends with "NotInList"), and then stopped. A thread timer drives it, so it
// also works inside the message loops of message boxes.
//
// TERVANE_SCREENSHOT_WHEN takes the updater's window in the middle of an update instead:
//   progress:N   once its progress bar has reached N percent
//   log:TEXT     once its log shows TEXT
// and then closes it (Stop and quit). Such a run goes ahead as the operator would to get there:
// Yes to a question box, and the first unit of the Ethernet dialog's list confirmed.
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
  enum class Trigger { kNone, kProgress, kLog };

  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
  void Tick();
  bool TriggerReached(HWND mainWindow) const;
  void Take(HWND window);
  bool Capture(HWND window, const std::wstring& path);

  std::wstring directory_;
  Trigger trigger_ = Trigger::kNone;
  int progressPercent_ = 0;
  std::wstring logText_;
  bool wantAbout_ = false;
  bool aboutOpened_ = false;
  bool ethernetTaken_ = false;
  HWND mainWindow_ = nullptr;
  UINT_PTR timer_ = 0;
  int taken_ = 0;
  static ScreenshotMode* active_;
};

}  // namespace tervane::win32
