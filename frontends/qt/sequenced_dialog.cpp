#include "frontends/qt/sequenced_dialog.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>

#include "frontends/qt/qt_text.h"

namespace tervane::qt {

SequencedDialog::SequencedDialog(QWidget* parent) : QDialog(parent), windowMenu_(new QMenu(this)) {}

void SequencedDialog::AddMenuEntry(const std::string& text, unsigned command) {
  // Each modal run initialises the dialog again; the menu keeps one entry per command.
  for (const auto& entry : menuEntries_) {
    if (entry.first == text && entry.second == command) return;
  }
  menuEntries_.emplace_back(text, command);
  windowMenu_->addSeparator();
  // The entry has no handler in these dialogs; it does nothing when chosen.
  windowMenu_->addAction(ToQString(text));
}

int SequencedDialog::RunSequencedModal() {
  if (endPending_) {
    endPending_ = false;
    return pendingResult_;
  }
  inModal_ = true;
  const int result = exec();
  inModal_ = false;
  return result;
}

void SequencedDialog::EndSequencedModal(int result) {
  if (!inModal_) {
    endPending_ = true;
    pendingResult_ = result;
    return;
  }
  done(result);
}

void SequencedDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

void SequencedDialog::contextMenuEvent(QContextMenuEvent* event) {
  if (!windowMenu_->isEmpty()) windowMenu_->exec(event->globalPos());
}

}  // namespace tervane::qt
