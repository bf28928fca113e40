/*
 * Translates style bits into a QMessageBox, runs it, and translates the button pressed back into
 * an answer id. LookForStyle handles the way in and AnswerForButton the way out, with
 * ShowQtMessageBox between them.
 */
#include "frontends/qt/message_box.h"

#include <QApplication>
#include <QPushButton>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/qt_text.h"

namespace tervane::qt {

// Icon and buttons are decoded from separate masks, so they combine freely: kMbYesNo with
// kMbIconWarning gives a warning icon, Yes as default and No for Escape.
MessageBoxLook LookForStyle(unsigned style) {
  MessageBoxLook look;
  switch (style & kMbIconMask) {
    case kMbIconError:
      look.icon = QMessageBox::Critical;
      break;
    case kMbIconQuestion:
      look.icon = QMessageBox::Question;
      break;
    case kMbIconWarning:
      look.icon = QMessageBox::Warning;
      break;
    case kMbIconInformation:
      look.icon = QMessageBox::Information;
      break;
    default:
      look.icon = QMessageBox::NoIcon;
      break;
  }
  switch (style & kMbButtonMask) {
    case kMbOkCancel:
      look.buttons = QMessageBox::Ok | QMessageBox::Cancel;
      look.defaultButton = QMessageBox::Ok;
      look.escapeButton = QMessageBox::Cancel;
      break;
    case kMbYesNo:
      // A Yes/No box has no Cancel; closing it counts as No, the answer that changes nothing.
      look.buttons = QMessageBox::Yes | QMessageBox::No;
      look.defaultButton = QMessageBox::Yes;
      look.escapeButton = QMessageBox::No;
      break;
    // Any other button style falls back to a lone OK, which also answers Escape so that the box
    // can be dismissed.
    default:
      look.buttons = QMessageBox::Ok;
      look.defaultButton = QMessageBox::Ok;
      look.escapeButton = QMessageBox::Ok;
      break;
  }
  return look;
}

int AnswerForButton(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok:
      return kIdOk;
    case QMessageBox::Cancel:
      return kIdCancel;
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    default:
      return kIdCancel;
  }
}

// Blocks in a nested event loop, so timers and other events still run meanwhile. The parent must
// outlive the call, because the box is its child but lives on the stack.
int ShowQtMessageBox(QWidget* parent, const std::string& text, const std::string& title,
                     unsigned style) {
  const MessageBoxLook look = LookForStyle(style);
  QMessageBox box(look.icon, ToQString(title), DisplayText(text), look.buttons, parent);
  box.setObjectName(QStringLiteral("message_box"));
  box.setTextFormat(Qt::PlainText);
  box.setWindowIcon(AppIcon());
  box.setDefaultButton(look.defaultButton);
  box.setEscapeButton(look.escapeButton);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // The box can end without a button press, for example when code closes it; that counts as the
  // escape answer.
  if (clicked == nullptr) return AnswerForButton(look.escapeButton);
  return AnswerForButton(box.standardButton(clicked));
}

}  // namespace tervane::qt
