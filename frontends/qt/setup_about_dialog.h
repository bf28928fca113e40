#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tervane::qt {

// The setup assistant's About box (170 x 62 dialog units): the icon, the name and version, the
// notice and OK.
class SetupAboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit SetupAboutDialog(QWidget* parent = nullptr);

  QLabel* iconLabel() const { return iconLabel_; }
  QLabel* versionLabel() const { return versionLabel_; }
  QLabel* noticeLabel() const { return noticeLabel_; }
  QPushButton* okButton() const { return okButton_; }

 private:
  QLabel* iconLabel_;
  QLabel* versionLabel_;
  QLabel* noticeLabel_;
  QPushButton* okButton_;
};

}  // namespace tervane::qt
