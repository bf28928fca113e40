#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/ethernet/ethernet_dialog_view.h"

namespace tervane {

class CUDPReceive;
class BR770UDPConnect;

// The "Ethernet Connection" dialog: the units found, the operator's choice of one by its tag (or
// "NotInList"), and its confirmation. The Ethernet sequencer fills it and reads it from its
// timer ticks while it runs; the dialog itself only records the confirmation.
class CEthernetDlg {
 public:
  static constexpr int kDialogId = 129;
  static constexpr int kInfoId = 1004;
  static constexpr int kTargetListId = 1005;
  static constexpr int kIpAddressId = 1006;
  static constexpr int kConfirmId = 1008;
  static constexpr int kStopId = 1009;
  static constexpr unsigned kAboutCommand = 16;
  static constexpr const char* kCaption = "Ethernet Connection";
  static constexpr const char* kAboutMenuText = "&About Tervane Firmware Updater...";
  static constexpr const char* kTargetListLabel = "Select Target";
  static constexpr const char* kIpAddressLabel = "IP Address";
  static constexpr const char* kConfirmText = "Confirm Selected TAG";
  static constexpr const char* kStopText = "Stop";
  static constexpr const char* kNotInList = "NotInList";
  // The box scrolls by a line for each text once it holds more than 12 lines, and is emptied
  // when it has reached 151.
  static constexpr int kScrollFromLast = 11;
  static constexpr int kClearFromLast = 150;

  explicit CEthernetDlg(EthernetDialogView& view) : view_(view) {}

  // Runs the dialog modally: OnInitDialog, then the view's modal loop. Returns kIdOk or
  // kIdCancel.
  int DoModal();
  int OnInitDialog();
  void OnConfirm() { confirmed_ = true; }
  void OnStop() { EndDialog(2); }
  // Ends the modal run with `result`; nothing when the dialog is not running.
  void EndDialog(int result);

  // Appends `text` to the information box (an empty text empties it).
  void AppendInfoText(const std::string& text);
  // WM_CLEAR to the target list and an empty IP address box.
  void ResetTargetSelection();
  // The details of broadcast reply `index`, then the first entry selected and the first reply's
  // address in the IP address box.
  void ShowBroadcastReply(const CUDPReceive& discovery, std::size_t index);
  // The details of the newest power-on discovery reply (the last datagram received).
  void ShowPowerOnReply(const BR770UDPConnect& unitSocket);

  bool confirmed() const { return confirmed_; }
  bool isRunning() const { return running_; }
  const std::string& infoText() const { return infoText_; }
  EthernetDialogView& view() { return view_; }

 private:
  int LineCount() const;

  EthernetDialogView& view_;
  bool confirmed_ = false;
  bool running_ = false;
  std::string infoText_;
  int firstVisibleLine_ = 0;
};

}  // namespace tervane
