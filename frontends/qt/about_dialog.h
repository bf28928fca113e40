#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tervane::qt {

// Where an About box's parts go, in dialog units, and its texts. When the texts are wider than
// their room, the box widens by the difference and OK moves with its right edge.
struct AboutBoxLayout {
  const char* caption;
  const char* versionText;
  const char* notice;
  int width, height;  // the box
  int iconX, iconY;   // 21 x 20
  int textX, versionY, noticeY, textWidth, textHeight;
  int okX, okY, okHeight;  // 50 wide
};

// The updater's About box (235 x 55) and the setup assistant's (170 x 62).
extern const AboutBoxLayout kUpdaterAboutBox;
extern const AboutBoxLayout kSetupAboutBox;

// An About box: the icon, the name and version, the notice and OK.
class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(const AboutBoxLayout& layout, QWidget* parent = nullptr);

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
