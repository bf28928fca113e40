#include "frontends/qt/ethernet_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "frontends/qt/qt_text.h"
#include "updater/core/message_view.h"

namespace tervane::qt {

EthernetDialog::EthernetDialog(QWidget* parent)
    : SequencedDialog(parent),
      infoBox_(new QPlainTextEdit(this)),
      targetList_(new QComboBox(this)),
      ipAddressBox_(new QLineEdit(this)),
      confirmButton_(new QPushButton(QString::fromUtf8(CEthernetDlg::kConfirmText), this)),
      stopButton_(new QPushButton(QString::fromUtf8(CEthernetDlg::kStopText), this)) {
  setObjectName(QStringLiteral("ethernet_dialog"));
  setWindowTitle(QString::fromUtf8(CEthernetDlg::kCaption));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  const DialogUnits du(font());
  setFixedSize(du.Size(kWidth, kHeight));

  // The unit blocks line up their values with spaces: a fixed-pitch font keeps them in columns.
  infoBox_->setObjectName(QStringLiteral("info_box"));
  infoBox_->setReadOnly(true);
  infoBox_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // One line of text is one line of the box, so the box's line numbers are the text's.
  infoBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
  infoBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  infoBox_->setGeometry(du.Rect(7, 7, 248, 112));

  struct LabelSpec {
    const char* text;
    int y;
  };
  for (const LabelSpec& place : {LabelSpec{CEthernetDlg::kTargetListLabel, 128},
                                 LabelSpec{CEthernetDlg::kIpAddressLabel, 148}}) {
    auto* label = new QLabel(QString::fromUtf8(place.text), this);
    label->setTextFormat(Qt::PlainText);
    QRect rect = du.Rect(7, place.y, 48, 8);
    // Room for the font's full line and text.
    rect.setHeight(std::max(rect.height(), label->sizeHint().height()));
    rect.setWidth(std::max(rect.width(), label->sizeHint().width()));
    label->setGeometry(rect);
    labels_.push_back(label);
  }

  targetList_->setObjectName(QStringLiteral("target_list"));
  // The sequencer decides where each entry goes; the operator only picks one.
  targetList_->setEditable(false);
  targetList_->setInsertPolicy(QComboBox::NoInsert);
  const QRect listRect = du.Rect(60, 126, 90, 12);
  targetList_->setGeometry(listRect.x(), listRect.y(), listRect.width(),
                           std::max(targetList_->sizeHint().height(), listRect.height()));

  // The sequencer writes the address of the unit chosen; nothing reads what is typed there.
  ipAddressBox_->setObjectName(QStringLiteral("ip_address_box"));
  ipAddressBox_->setReadOnly(true);
  const QRect ipRect = du.Rect(60, 146, 90, 12);
  ipAddressBox_->setGeometry(ipRect.x(), ipRect.y(), ipRect.width(),
                             std::max(ipAddressBox_->sizeHint().height(), ipRect.height()));

  confirmButton_->setObjectName(QStringLiteral("confirm_button"));
  confirmButton_->setGeometry(du.Rect(162, 125, 93, 14));
  stopButton_->setObjectName(QStringLiteral("stop_button"));
  stopButton_->setGeometry(du.Rect(162, 145, 93, 14));
  // Enter presses the focused button, or else "Confirm Selected TAG" (when it is enabled).
  confirmButton_->setAutoDefault(true);
  stopButton_->setAutoDefault(true);
  confirmButton_->setDefault(true);
  for (QPushButton* button : {confirmButton_, stopButton_}) {
    const int needed = button->sizeHint().width();
    if (button->width() < needed) button->resize(needed, button->height());
  }

  connect(confirmButton_, &QPushButton::clicked, this, [this]() {
    if (dialog_) dialog_->OnConfirm();
  });
  connect(stopButton_, &QPushButton::clicked, this, [this]() { reject(); });

  setTabOrder(targetList_, confirmButton_);
  setTabOrder(confirmButton_, stopButton_);
  setTabOrder(stopButton_, ipAddressBox_);
  setTabOrder(ipAddressBox_, infoBox_);
}

EthernetDialog::~EthernetDialog() = default;

void EthernetDialog::SetInfoText(const std::string& text, int firstVisibleLine) {
  firstVisibleLine_ = std::max(firstVisibleLine, 0);
  infoBox_->setPlainText(DisplayText(text));
  ScrollInfoBox();
}

void EthernetDialog::ScrollInfoBox() {
  // Without wrapping, the scroll bar counts whole lines.
  QScrollBar* bar = infoBox_->verticalScrollBar();
  bar->setValue(std::min(firstVisibleLine_, bar->maximum()));
}

int EthernetDialog::FirstVisibleInfoLine() const {
  return infoBox_->verticalScrollBar()->value();
}

int EthernetDialog::TargetCount() {
  return targetList_->count();
}

void EthernetDialog::InsertTarget(int index, const std::string& text) {
  const bool wasEmpty = targetList_->count() == 0;
  targetList_->insertItem(index, ToQString(text));
  // Qt selects the first entry put into an empty list; the sequencer says what is selected.
  if (wasEmpty) targetList_->setCurrentIndex(-1);
}

int EthernetDialog::TargetSelection() {
  return targetList_->currentIndex();
}

void EthernetDialog::SelectTarget(int index) {
  targetList_->setCurrentIndex(index < targetList_->count() ? index : -1);
}

void EthernetDialog::ClearTargetText() {
  targetList_->setCurrentIndex(-1);
}

void EthernetDialog::SetIpAddressText(const std::string& text) {
  ipAddressBox_->setText(ToQString(text));
}

void EthernetDialog::EnableConfirm(bool enabled) {
  confirmButton_->setEnabled(enabled);
}

void EthernetDialog::reject() {
  if (dialog_) {
    dialog_->OnStop();
  } else {
    EndModal(kIdCancel);
  }
}

void EthernetDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The box knows its scroll range for certain only once it is laid out on screen.
  ScrollInfoBox();
}

}  // namespace tervane::qt
