#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontends/qt/sequenced_dialog.h"
#include "updater/serial/comport_dlg.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

namespace tervane::qt {

// "Select Virtual Com Port" (249 x 124 dialog units): the port list and Connect / Try-Later.
// CComportDlg keeps the outcome; the sequencer fills the list and ends the dialog from its
// timer ticks while this dialog's modal loop runs. Each port is listed with the device it
// stands for, "COM5  (/dev/ttyUSB0)", at the same position as in the window's port list.
class ComPortDialog final : public SequencedDialog, public ComPortDialogView {
  Q_OBJECT

 public:
  explicit ComPortDialog(QWidget* parent = nullptr);
  ~ComPortDialog() override;

  void Attach(CComportDlg& dialog) { dialog_ = &dialog; }

  // ComPortDialogView
  int ItemCount() override;
  void InsertItem(int index, const std::string& text, const std::string& devicePath) override;
  void DeleteItem(int index) override;
  int CurrentSelection() override;
  void ClearEditText() override;
  void AddSystemMenuEntry(const std::string& text, unsigned command) override {
    AddMenuEntry(text, command);
  }
  bool IsEscapeKeyDown() override { return escapeKeyDown_; }
  int RunModal() override { return RunSequencedModal(); }
  void EndModal(int result) override { EndSequencedModal(result); }

  // The text a port is listed with.
  static QString ItemText(const std::string& text, const std::string& devicePath);

  QComboBox* comboBox() const { return combo_; }
  QPushButton* connectButton() const { return connectButton_; }
  QPushButton* tryLaterButton() const { return tryLaterButton_; }
  const std::vector<QLabel*>& labels() const { return labels_; }

 public slots:
  // Enter, when no button has the focus: Connect.
  void accept() override;
  // Reached by the close box (through closeEvent) and by Escape.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CComportDlg* dialog_ = nullptr;
  QComboBox* combo_;
  QPushButton* connectButton_;
  QPushButton* tryLaterButton_;
  std::vector<QLabel*> labels_;
  bool escapeKeyDown_ = false;
};

}  // namespace tervane::qt
