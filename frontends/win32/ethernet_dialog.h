#pragma once

#include <windows.h>

#include <string>

#include "frontends/win32/dialog_window.h"
#include "updater/ethernet/ethernet_dialog_view.h"
#include "updater/ethernet/ethernet_dlg.h"

namespace tervane::win32 {

// "Ethernet Connection" (template 129): the information box, the target list, the IP address,
// "Confirm Selected TAG" and "Stop". The Ethernet sequencer fills it and ends it from its ticks
// while the dialog's modal run goes on. Made anew for every run.
class EthernetDialog final : public DialogWindow, public EthernetDialogView {
 public:
  explicit EthernetDialog(DialogContext& context);

  void Attach(CEthernetDlg& dialog) { dialog_ = &dialog; }
  void SetOwner(HWND owner) { owner_ = owner; }

  // EthernetDialogView
  void SetInfoText(const std::string& text, int firstVisibleLine) override;
  int TargetCount() override;
  void InsertTarget(int index, const std::string& text) override;
  int TargetSelection() override;
  void SelectTarget(int index) override;
  void ClearTargetText() override;
  void SetIpAddressText(const std::string& text) override;
  void EnableConfirm(bool enabled) override;
  void AddSystemMenuEntry(const std::string& text, unsigned command) override;
  int RunModal() override;
  void EndModal(int result) override { DialogWindow::EndModal(result); }

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HWND Dialog() { return Create(owner_); }
  void Stop();

  CEthernetDlg* dialog_ = nullptr;
  HWND owner_ = nullptr;
};

}  // namespace tervane::win32
