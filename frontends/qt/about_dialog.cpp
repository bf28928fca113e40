/*
 * Lays out an About box from a table of dialog units and sizes it once, in the constructor. The
 * two constants supply the tables and texts, and the constructor turns their units into pixels
 * with the dialog's own font. It measures the label texts before placing anything that depends on
 * their width, so the labels, OK and the box itself agree on one width.
 */
#include "frontends/qt/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "updater/window/update_window.h"

namespace tervane::qt {

// The values fill AboutBoxLayout by position, so their order must follow its declaration. The text
// room ends at 40 + 134 = 174, just left of OK at 178, and OK ends at 178 + 50 = 228, 7 units
// inside the right edge.
const AboutBoxLayout kUpdaterAboutBox{CNvFirmwareUpdaterDlg::kAboutCaption,
                                      CNvFirmwareUpdaterDlg::kAboutText,
                                      CNvFirmwareUpdaterDlg::kAboutNotice,
                                      235,
                                      55,
                                      11,
                                      14,
                                      40,
                                      10,
                                      26,
                                      134,
                                      12,
                                      178,
                                      7,
                                      16};

// Here OK sits below the notice rather than beside the texts: the notice ends at 26 + 8 = 34 and
// OK starts at 41.
const AboutBoxLayout kSetupAboutBox{setup::CKorvelImveraQuelarUpdateDlg::kAboutCaption,
                                    setup::CKorvelImveraQuelarUpdateDlg::kAboutText,
                                    setup::CKorvelImveraQuelarUpdateDlg::kAboutNotice,
                                    170,
                                    62,
                                    14,
                                    14,
                                    42,
                                    14,
                                    26,
                                    114,
                                    8,
                                    113,
                                    41,
                                    14};

AboutDialog::AboutDialog(const AboutBoxLayout& layout, QWidget* parent)
    : QDialog(parent),
      iconLabel_(new QLabel(this)),
      versionLabel_(new QLabel(QString::fromUtf8(layout.versionText), this)),
      noticeLabel_(new QLabel(QString::fromUtf8(layout.notice), this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)) {
  // The screenshot mode knows the About boxes by this name.
  setObjectName(QStringLiteral("about_box"));
  setWindowTitle(QString::fromUtf8(layout.caption));
  setWindowIcon(AppIcon());
  // CustomizeWindowHint drops the default title bar buttons, so just the title and the close box
  // asked for here remain.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  const DialogUnits du(font());
  const QRect iconRect = du.Rect(layout.iconX, layout.iconY, 21, 20);
  // 21 x 20 units are rarely square in pixels. With base units 6 and 13 they give 32 x 33, so the
  // icon is drawn at 32 and centred.
  const int iconSide = std::min(iconRect.width(), iconRect.height());
  iconLabel_->setPixmap(AppIcon().pixmap(iconSide, iconSide));
  iconLabel_->setGeometry(iconRect);
  iconLabel_->setAlignment(Qt::AlignCenter);
  versionLabel_->setTextFormat(Qt::PlainText);
  noticeLabel_->setTextFormat(Qt::PlainText);
  // A text wider than its room (another font, a longer notice) widens the box rather than
  // being cut.
  const int textWidth = std::max({du.X(layout.textWidth), versionLabel_->sizeHint().width(),
                                  noticeLabel_->sizeHint().width()});
  // Never negative, since the laid-out width is one of the maximum's candidates. With a base unit
  // of 6 the updater's room is 201 pixels; a text of 221 gives 20, which moves OK from 267 to 287
  // and widens the box from 353 to 373.
  const int extra = textWidth - du.X(layout.textWidth);
  versionLabel_->setGeometry(du.X(layout.textX), du.Y(layout.versionY), textWidth,
                             du.Y(layout.textHeight));
  noticeLabel_->setGeometry(du.X(layout.textX), du.Y(layout.noticeY), textWidth,
                            du.Y(layout.textHeight));
  okButton_->setGeometry(du.X(layout.okX) + extra, du.Y(layout.okY), du.X(50),
                         du.Y(layout.okHeight));
  setFixedSize(du.X(layout.width) + extra, du.Y(layout.height));
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tervane::qt
