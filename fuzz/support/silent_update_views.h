#pragma once

// The update window's views for the fuzz targets that run the window's own steps: boxes are
// answered OK, nothing is shown, and the port selection is never wanted (it is cancelled).

#include <optional>
#include <string>

#include "updater/core/update_window_view.h"
#include "updater/serial/comport_dlg.h"

namespace tervane::fuzz {

class SilentWindowView : public UpdateWindowView {
 public:
  void ShowLog(const std::string& text) override { log = text; }
  int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return kIdOk; }
  void SetProgress(int) override {}
  void SetAddressText(const std::string&) override {}
  void EnableStart(bool) override {}
  void SetQuitCaption(const std::string&) override {}
  void ShowWindow(bool) override {}
  void EndDialog() override {}
  void RunAboutBox() override {}
  std::optional<std::string> ChooseImageFile() override { return std::nullopt; }

  std::string log;
};

class SilentPortDialogView : public ComPortDialogView {
 public:
  int ItemCount() override { return 0; }
  void InsertItem(int, const std::string&, const std::string&) override {}
  void DeleteItem(int) override {}
  int CurrentSelection() override { return -1; }
  void ClearEditText() override {}
  void AddSystemMenuEntry(const std::string&, unsigned) override {}
  bool IsEscapeKeyDown() override { return true; }
  int RunModal() override { return 2; }
  void EndModal(int) override {}
};

}  // namespace tervane::fuzz
