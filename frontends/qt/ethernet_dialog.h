#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontends/qt/sequenced_dialog.h"
#include "updater/ethernet/ethernet_dialog_view.h"
#include "updater/ethernet/ethernet_dlg.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace tervane::qt {

// "Ethernet Connection" (resource 129): the information box with the details of the units found,
// the target list ("Select Target"), the IP address box, "Confirm Selected TAG" and "Stop".
// CEthernetDlg keeps the confirmation; the Ethernet sequencer fills the controls and reads the
// selection from its timer ticks while this dialog's modal loop runs.
class EthernetDialog final : public SequencedDialog, public EthernetDialogView {
  Q_OBJECT

 public:
  // The template's size and its controls' places, in dialog units.
  static constexpr int kWidth = 262;
  static constexpr int kHeight = 168;

  explicit EthernetDialog(QWidget* parent = nullptr);
  ~EthernetDialog() override;

  void Attach(CEthernetDlg& dialog) { dialog_ = &dialog; }

  // EthernetDialogView
  void SetInfoText(const std::string& text, int firstVisibleLine) override;
  int TargetCount() override;
  void InsertTarget(int index, const std::string& text) override;
  int TargetSelection() override;
  void SelectTarget(int index) override;
  void ClearTargetText() override;
  void SetIpAddressText(const std::string& text) override;
  void EnableConfirm(bool enabled) override;
  void AddSystemMenuEntry(const std::string& text, unsigned command) override {
    AddMenuEntry(text, command);
  }
  int RunModal() override { return RunSequencedModal(); }
  void EndModal(int result) override { EndSequencedModal(result); }

  QPlainTextEdit* infoBox() const { return infoBox_; }
  QComboBox* targetList() const { return targetList_; }
  QLineEdit* ipAddressBox() const { return ipAddressBox_; }
  QPushButton* confirmButton() const { return confirmButton_; }
  QPushButton* stopButton() const { return stopButton_; }
  const std::vector<QLabel*>& labels() const { return labels_; }
  // The information box's first visible line (0 based).
  int FirstVisibleInfoLine() const;

 public slots:
  // Never from Enter (which presses the default button, "Confirm Selected TAG"): only the
  // sequencer ends the dialog with OK, once it has the unit; ending it here would report a
  // capture that never happened.
  void accept() override {}
  // Escape and the close box: as "Stop".
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ScrollInfoBox();

  CEthernetDlg* dialog_ = nullptr;
  QPlainTextEdit* infoBox_;
  QComboBox* targetList_;
  QLineEdit* ipAddressBox_;
  QPushButton* confirmButton_;
  QPushButton* stopButton_;
  std::vector<QLabel*> labels_;
  int firstVisibleLine_ = 0;
};

}  // namespace tervane::qt
