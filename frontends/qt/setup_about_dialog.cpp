#include "frontends/qt/setup_about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::qt {

namespace {
using Window = setup::CKorvelImveraQuelarUpdateDlg;
}  // namespace

SetupAboutDialog::SetupAboutDialog(QWidget* parent)
    : QDialog(parent),
      iconLabel_(new QLabel(this)),
      versionLabel_(new QLabel(QString::fromUtf8(Window::kAboutText), this)),
      noticeLabel_(new QLabel(QString::fromUtf8(Window::kAboutNotice), this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)) {
  // The screenshot mode knows the About boxes by this name.
  setObjectName(QStringLiteral("about_box"));
  setWindowTitle(QString::fromUtf8(Window::kAboutCaption));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  const DialogUnits du(font());
  const QRect iconRect = du.Rect(14, 14, 21, 20);
  const int iconSide = std::min(iconRect.width(), iconRect.height());
  iconLabel_->setPixmap(AppIcon().pixmap(iconSide, iconSide));
  iconLabel_->setGeometry(iconRect);
  iconLabel_->setAlignment(Qt::AlignCenter);
  versionLabel_->setTextFormat(Qt::PlainText);
  noticeLabel_->setTextFormat(Qt::PlainText);
  // The notice is longer than the template's 114 units of text: the box widens rather than
  // cutting it, and OK keeps its place at the right edge.
  const int textWidth =
      std::max({du.X(114), versionLabel_->sizeHint().width(), noticeLabel_->sizeHint().width()});
  versionLabel_->setGeometry(du.X(42), du.Y(14), textWidth, du.Y(8));
  noticeLabel_->setGeometry(du.X(42), du.Y(26), textWidth, du.Y(8));
  const int width = std::max(du.X(170), du.X(42) + textWidth + du.X(14));
  okButton_->setGeometry(width - du.X(170 - 113), du.Y(41), du.X(50), du.Y(14));
  setFixedSize(width, du.Y(62));
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tervane::qt
