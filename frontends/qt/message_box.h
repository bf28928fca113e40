#pragma once

#include <QMessageBox>
#include <string>

#include "updater/core/message_view.h"

class QWidget;

namespace tervane::qt {

// How a box of a given style looks: its icon, its buttons, the one Enter presses and the one
// Escape and the close box press.
struct MessageBoxLook {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
  QMessageBox::StandardButton escapeButton = QMessageBox::Ok;
};

// The look of a box by its style bits (kMbYesNo | kMbIconQuestion, ...). Button sets the updater
// does not use fall back to OK.
MessageBoxLook LookForStyle(unsigned style);

// The answer (kIdOk, kIdCancel, kIdYes, kIdNo) for the button the operator pressed.
int AnswerForButton(QMessageBox::StandardButton button);

// Shows a modal box; the texts are shown as plain text, never as markup, since they may hold
// file names and texts from image files.
int ShowQtMessageBox(QWidget* parent, const std::string& text, const std::string& title,
                     unsigned style);

// Boxes before any window exists (the usage box, the command-line error box).
class StandaloneMessageView final : public MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    return ShowQtMessageBox(nullptr, text, title, style);
  }
};

}  // namespace tervane::qt
