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
  setFixedSize(du.Size(235, 55));
  const QRect iconRect = du.Rect(11, 14, 21, 20);
  const int iconSide = std::min(iconRect.width(), iconRect.height());
  iconLabel_->setPixmap(AppIcon().pixmap(iconSide, iconSide));
  iconLabel_->setGeometry(iconRect);
  iconLabel_->setAlignment(Qt::AlignCenter);
  versionLabel_->setTextFormat(Qt::PlainText);
  noticeLabel_->setTextFormat(Qt::PlainText);
  versionLabel_->setGeometry(du.Rect(40, 10, 130, 12));
  noticeLabel_->setGeometry(du.Rect(40, 26, 130, 12));
  okButton_->setGeometry(du.Rect(178, 7, 50, 16));
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tervane::qt
