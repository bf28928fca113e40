#include "frontends/qt/com_port_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "frontends/qt/qt_text.h"
#include "updater/core/message_view.h"

namespace tervane::qt {

namespace {

struct LabelSpec {
  const char* text;
  int x, y, width, height;
};

}  // namespace

ComPortDialog::ComPortDialog(QWidget* parent)
    : SequencedDialog(parent),
      combo_(new QComboBox(this)),
      connectButton_(new QPushButton(QString::fromUtf8(CComportDlg::kConnectText), this)),
      tryLaterButton_(new QPushButton(QString::fromUtf8(CComportDlg::kTryLaterText), this)) {
  setObjectName(QStringLiteral("port_dialog"));
  setWindowTitle(QString::fromUtf8(CComportDlg::kCaption));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  const DialogUnits du(font());
  setFixedSize(du.Size(249, 124));

  const LabelSpec specs[] = {
      {CComportDlg::kListLabel, 22, 74, 40, 8}, {CComportDlg::kLine1, 21, 15, 202, 10},
      {CComportDlg::kLine2, 21, 29, 198, 10},   {CComportDlg::kLine3, 21, 41, 209, 8},
      {CComportDlg::kLine4, 21, 52, 200, 8},
  };
  for (const LabelSpec& place : specs) {
    auto* label = new QLabel(QString::fromUtf8(place.text), this);
    label->setTextFormat(Qt::PlainText);
    QRect rect = du.Rect(place.x, place.y, place.width, place.height);
    // Room for the font's full line and text: a font wider than the dialog font grows a label
    // to the right, or, for the combo box's label, to the left, since the box is on its right.
    rect.setHeight(std::max(rect.height(), label->sizeHint().height()));
    const int needed = label->sizeHint().width();
    if (rect.width() < needed) {
      if (place.text == CComportDlg::kListLabel) {
        rect.setLeft(std::max(du.X(4), rect.right() + 1 - needed));
      } else {
        rect.setWidth(needed);
      }
    }
    label->setGeometry(rect);
    labels_.push_back(label);
  }

  combo_->setObjectName(QStringLiteral("port_combo"));
  // A list to pick from: the items carry their device, so a typed name would match none.
  combo_->setEditable(false);
  const QRect comboRect = du.Rect(67, 73, 134, 30);
  combo_->setGeometry(comboRect.x(), comboRect.y() - du.Y(2), comboRect.width(),
                      std::max(combo_->sizeHint().height(), du.Y(12)));
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);

  connectButton_->setObjectName(QStringLiteral("connect_button"));
  connectButton_->setGeometry(du.Rect(18, 90, 89, 14));
  tryLaterButton_->setObjectName(QStringLiteral("try_later_button"));
  tryLaterButton_->setGeometry(du.Rect(131, 90, 89, 14));
  // Enter on a focused button presses it; elsewhere it is Connect (accept).
  connectButton_->setAutoDefault(true);
  tryLaterButton_->setAutoDefault(true);

  connect(connectButton_, &QPushButton::clicked, this, [this]() {
    if (dialog_) dialog_->OnConnect();
  });
  connect(tryLaterButton_, &QPushButton::clicked, this, [this]() {
    if (dialog_) dialog_->OnTryLater();
  });

  setTabOrder(combo_, connectButton_);
  setTabOrder(connectButton_, tryLaterButton_);
}

ComPortDialog::~ComPortDialog() = default;

QString ComPortDialog::ItemText(const std::string& text, const std::string& devicePath) {
  if (devicePath.empty()) return ToQString(text);
  return ToQString(text) + QStringLiteral("  (") + ToQString(devicePath) + QStringLiteral(")");
}

int ComPortDialog::ItemCount() {
  return combo_->count();
}

void ComPortDialog::InsertItem(int index, const std::string& text, const std::string& devicePath) {
  const bool wasEmpty = combo_->count() == 0;
  combo_->insertItem(index, ItemText(text, devicePath), ToQString(text));
  // Qt selects the first item put into an empty box; the operator has chosen nothing yet.
  if (wasEmpty) combo_->setCurrentIndex(-1);
}

void ComPortDialog::DeleteItem(int index) {
  const bool wasSelected = combo_->currentIndex() == index;
  combo_->removeItem(index);
  // Qt would move the selection to a neighbour: a port the operator never picked.
  if (wasSelected) combo_->setCurrentIndex(-1);
}

int ComPortDialog::CurrentSelection() {
  return combo_->currentIndex();
}

void ComPortDialog::ClearEditText() {
  combo_->setCurrentIndex(-1);
}

void ComPortDialog::accept() {
  if (dialog_) dialog_->OnOK();
}

void ComPortDialog::reject() {
  if (dialog_) {
    dialog_->OnCancel();
  } else {
    EndModal(kIdCancel);
  }
}

void ComPortDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    escapeKeyDown_ = true;
    reject();
    escapeKeyDown_ = false;
    event->accept();
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  if (enter && plain) {
    accept();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tervane::qt
