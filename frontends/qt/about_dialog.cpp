#include "frontends/qt/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "updater/core/update_window.h"

namespace tervane::qt {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent),
      iconLabel_(new QLabel(this)),
      versionLabel_(new QLabel(QString::fromUtf8(CNvFirmwareUpdaterDlg::kAboutText), this)),
      noticeLabel_(new QLabel(QString::fromUtf8(CNvFirmwareUpdaterDlg::kAboutNotice), this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)) {
  setObjectName(QStringLiteral("about_box"));
  setWindowTitle(QString::fromUtf8(CNvFirmwareUpdaterDlg::kAboutCaption));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  const DialogUnits du(font());
  const QRect iconRect = du.Rect(11, 14, 21, 20);
  const int iconSide = std::min(iconRect.width(), iconRect.height());
  iconLabel_->setPixmap(AppIcon().pixmap(iconSide, iconSide));
  iconLabel_->setGeometry(iconRect);
  iconLabel_->setAlignment(Qt::AlignCenter);
  versionLabel_->setTextFormat(Qt::PlainText);
  noticeLabel_->setTextFormat(Qt::PlainText);
  // The texts run up to OK; a font wider than the dialog font widens the box rather than
  // cutting the notice.
  const int textWidth =
      std::max({du.X(134), versionLabel_->sizeHint().width(), noticeLabel_->sizeHint().width()});
  versionLabel_->setGeometry(du.X(40), du.Y(10), textWidth, du.Y(12));
  noticeLabel_->setGeometry(du.X(40), du.Y(26), textWidth, du.Y(12));
  const int okX = std::max(du.X(178), du.X(40) + textWidth + du.X(4));
  okButton_->setGeometry(okX, du.Y(7), du.X(50), du.Y(16));
  setFixedSize(std::max(du.X(235), okX + du.X(57)), du.Y(55));
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tervane::qt
