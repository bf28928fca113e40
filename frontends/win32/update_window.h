#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "frontends/win32/about_box.h"
#include "frontends/win32/dialog_window.h"
#include "updater/core/update_window_view.h"

namespace tervane {
class CNvFirmwareUpdaterDlg;
}

namespace tervane::win32 {

// The window "Tervane Firmware Updater" (template 102): log box, progress bar, address read-out,
// Start and Quit, and in the system menu the image file choice (32) and the About box (16). It
// shows what CNvFirmwareUpdaterDlg sets and hands the operator's clicks to it.
class UpdateWindow final : public DialogWindow, public UpdateWindowView {
 public:
  using FileChooser = std::function<std::optional<std::string>()>;

  explicit UpdateWindow(DialogContext& context);

  // The logic the clicks go to; without it they do nothing (Quit just closes).
  void Attach(CNvFirmwareUpdaterDlg& window) { window_ = &window; }
  // Tests put their own in place of the open-file dialog.
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // The About box, while it is up.
  AboutBox& aboutBox() { return about_; }

  // MessageView
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  // UpdateWindowView
  void SetProgress(int position) override;
  void SetAddressText(const std::string& text) override;
  void EnableStart(bool enabled) override;
  void SetQuitCaption(const std::string& caption) override;
  void ShowWindow(bool visible) override;
  void EndDialog() override;
  void RunAboutBox() override;
  std::optional<std::string> ChooseImageFile() override;

  // The open-file dialog for ".eec" files: existing files only; the full path, or nothing.
  static std::optional<std::string> ChooseEecFile();

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void AddSystemMenuItems();
  HWND Window();

  CNvFirmwareUpdaterDlg* window_ = nullptr;
  AboutBox about_;
  FileChooser fileChooser_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
};

}  // namespace tervane::win32
