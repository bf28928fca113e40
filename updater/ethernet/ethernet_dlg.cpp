/*
 * Holds the state of the modal dialog and writes the units found into its information box. DoModal
 * stays in the view's loop while the sequencer's timer ticks add text, read the selection and the
 * confirmation, and end the run through EndDialog. The box's text and first visible line are kept
 * here, and each change hands the whole text to the view again.
 */
#include "updater/ethernet/ethernet_dlg.h"

#include <cstdio>

#include "updater/core/message_view.h"
#include "updater/ethernet/discovery_reply.h"
#include "updater/ethernet/discovery_socket.h"
#include "updater/ethernet/unit_datagram_socket.h"

namespace tervane {

int CEthernetDlg::DoModal() {
  running_ = true;
  OnInitDialog();
  const int result = view_.RunModal();
  // Needed for a loop that ends without EndDialog.
  running_ = false;
  return result;
}

int CEthernetDlg::OnInitDialog() {
  // The entry has no handler here; it is there because the main window's system menu has it.
  view_.AddSystemMenuEntry(kAboutMenuText, kAboutCommand);
  // The object outlives a run, so a confirmation from an earlier one must not count in this one.
  confirmed_ = false;
  AppendInfoText("");
  view_.EnableConfirm(false);
  return 1;
}

void CEthernetDlg::EndDialog(int result) {
  if (!running_) return;
  // Cleared before EndModal, so a second call, such as "Stop" after a tick has already ended the
  // run, does nothing.
  running_ = false;
  view_.EndModal(result);
}

// Counts line breaks plus one, so a text that ends in a break has an empty last line: "a\r\nb\r\n"
// has 3 lines.
int CEthernetDlg::LineCount() const {
  int lines = 1;
  for (std::size_t at = infoText_.find("\r\n"); at != std::string::npos;
       at = infoText_.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

void CEthernetDlg::AppendInfoText(const std::string& text) {
  if (text.empty()) {
    infoText_.clear();
    firstVisibleLine_ = 0;
    view_.SetInfoText(infoText_, firstVisibleLine_);
    return;
  }
  // Counted before the new text is added. With 12 lines `last` is 11 and the box stays put; with
  // 13 to 150 lines each call scrolls by one, even for a text without a line break; with 151 the
  // box is emptied and the new text starts it again.
  const int last = LineCount() - 1;
  if (last > kScrollFromLast) {
    if (last < kClearFromLast) {
      ++firstVisibleLine_;
    } else {
      infoText_.clear();
      firstVisibleLine_ = 0;
    }
  }
  // The caret at the end of the last line is the end of the text.
  infoText_ += text;
  view_.SetInfoText(infoText_, firstVisibleLine_);
}

void CEthernetDlg::ResetTargetSelection() {
  view_.ClearTargetText();
  view_.SetIpAddressText("");
}

// `index` must be below replyCount, and the unit must already be in the list, because item 0 is
// selected at the end.
void CEthernetDlg::ShowBroadcastReply(const CUDPReceive& discovery, std::size_t index) {
  const DiscoveryReplyFields reply = ReadDiscoveryReply(discovery.replies[index]);
  AppendInfoText(reply.name + " #:");
  AppendInfoText(reply.tag + " \r\n");
  AppendInfoText("Mac Address: " + reply.mac + " \r\n");
  AppendInfoText("IP Address:  " + discovery.senderAddresses[index] + "\r\n");
  AppendInfoText("-------------------------------\r\n");
  view_.SelectTarget(0);
  view_.SetIpAddressText(discovery.senderAddresses[0]);
}

void CEthernetDlg::ShowPowerOnReply(const BR770UDPConnect& unitSocket) {
  char text[96];
  const int selection = view_.TargetSelection();
  // With nothing selected, or an item beyond the table, the IP address box keeps its text. The
  // address shown there belongs to the selected unit, while the details below come from the last
  // datagram, which may be another unit's.
  if (selection >= 0 && selection < unitSocket.targetCount) {
    const std::uint8_t* entry = unitSocket.targetTable[static_cast<std::size_t>(selection)].data();
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", entry[12], entry[13], entry[14], entry[15]);
    view_.SetIpAddressText(text);
  }
  // WM_CLEAR would remove the box's selection, and our appends never leave one: the blocks
  // stay, and the box scrolls on as it fills.
  const std::uint8_t* d = unitSocket.receiveBuffer.data();
  AppendInfoText(std::string("Target address: ") + BR770UDPConnect::kDestinationAddress + "\r\n");
  std::snprintf(text, sizeof text, "LIA ID:                %02X%02X\r\n", d[10], d[11]);
  AppendInfoText(text);
  std::snprintf(text, sizeof text, "IP Adress:           %d.%d.%d.%d \r\n", d[12], d[13], d[14],
                d[15]);
  AppendInfoText(text);
  std::snprintf(text, sizeof text, "LIA Status:          %02X%02X\r\n", d[16], d[17]);
  AppendInfoText(text);
  std::snprintf(text, sizeof text, "Control Seq #:     %02X%02X\r\n", d[4], d[5]);
  AppendInfoText(text);
  std::snprintf(text, sizeof text, "Data Seq #:         %d\r\n", d[18]);
  AppendInfoText(text);
  AppendInfoText("-------------------------------------------\r\n\r\n");
}

}  // namespace tervane
