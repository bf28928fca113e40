#pragma once

#include <string>

namespace tervane {

// What CEthernetDlg needs of its window ("Ethernet Connection", resource 129): the information
// box (1004), the target list (1005), the IP address box (1006), "Confirm Selected TAG" (1008)
// and the modal run. "Stop" (1009) and "Confirm Selected TAG" call the dialog's handlers. The Qt
// dialog, the terminal front-end and tests implement it. Text is UTF-8.
class EthernetDialogView {
 public:
  virtual ~EthernetDialogView() = default;

  // The information box's whole text, shown from line `firstVisibleLine` (0 based) on.
  virtual void SetInfoText(const std::string& text, int firstVisibleLine) = 0;

  // Target list items, in the order given, never sorted.
  virtual int TargetCount() = 0;
  virtual void InsertTarget(int index, const std::string& text) = 0;
  // The selected item, or -1 when none is.
  virtual int TargetSelection() = 0;
  virtual void SelectTarget(int index) = 0;
  // Empties the list's edit text (WM_CLEAR): the items stay and none is selected.
  virtual void ClearTargetText() = 0;

  virtual void SetIpAddressText(const std::string& text) = 0;
  virtual void EnableConfirm(bool enabled) = 0;
  // Appends a separator and an entry with this text and command id to the system menu.
  virtual void AddSystemMenuEntry(const std::string& text, unsigned command) = 0;

  // Shows the dialog and runs its modal loop until EndModal; returns EndModal's result.
  virtual int RunModal() = 0;
  virtual void EndModal(int result) = 0;
};

}  // namespace tervane
