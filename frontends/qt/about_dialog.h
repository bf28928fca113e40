#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tervane::qt {

// The About box (235 x 55 dialog units): the icon, the name and version, the notice and OK.
class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  QLabel* versionLabel() const { return versionLabel_; }
  QLabel* noticeLabel() const { return noticeLabel_; }
  QLabel* iconLabel() const { return iconLabel_; }
  QPushButton* okButton() const { return okButton_; }

 private:
  QLabel* iconLabel_;
  QLabel* versionLabel_;
  QLabel* noticeLabel_;
  QPushButton* okButton_;
};

}  // namespace tervane::qt
