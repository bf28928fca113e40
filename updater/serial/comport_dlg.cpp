/*
 * Records what the operator does in the modal port dialog as an outcome for a sequencer to poll.
 * Connect and Try-Later leave the dialog open until CloseWithOutcome ends it, while a cancel ends
 * it at once. Both ways go through End, which acts only while running_ is set.
 */
#include "updater/serial/comport_dlg.h"

#include "updater/core/message_view.h"

namespace tervane {

int CComportDlg::DoModal() {
  running_ = true;
  OnInitDialog();
  int result = view_.RunModal();
  running_ = false;
  return result;
}

int CComportDlg::OnInitDialog() {
  // The entry has no handler here; it is there because the main window's system menu has it.
  view_.AddSystemMenuEntry(kAboutMenuText, kAboutCommand);
  view_.ClearEditText();
  outcome_ = kPending;
  selectedIndex_ = -1;
  return 1;
}

void CComportDlg::OnConnect() {
  int selection = view_.CurrentSelection();
  if (selection == -1) {
    outcome_ = kNothingSelected;
    return;
  }
  selectedIndex_ = selection;
  outcome_ = kPortChosen;
}

void CComportDlg::OnTryLater() {
  outcome_ = kTryLater;
}

void CComportDlg::OnOK() {
  OnConnect();
}

void CComportDlg::OnCancel() {
  if (view_.IsEscapeKeyDown()) return;
  outcome_ = kCancelled;
  End(kIdCancel);
}

void CComportDlg::CloseWithOutcome() {
  End(outcome_ == kTryLater || outcome_ == kCancelled ? kIdCancel : kIdOk);
}

void CComportDlg::End(int result) {
  if (!running_) return;
  // Cleared before EndModal, so a second close finds nothing to end.
  running_ = false;
  view_.EndModal(result);
}

}  // namespace tervane
