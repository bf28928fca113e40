#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

class QMenu;

namespace tervane::qt {

// A dialog that an update sequence drives from its timer ticks while the dialog's modal loop
// runs (the port selection, the Ethernet connection). The sequence may end the dialog before its
// loop has started: that end is kept, and the next run returns it at once. The close box acts as
// the dialog's reject(). Its system-menu entries, one per command, show on a right click.
class SequencedDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SequencedDialog(QWidget* parent = nullptr);

  QMenu* windowMenu() const { return windowMenu_; }

 protected:
  // Appends a separator and the entry, unless an entry with this text and command is there.
  void AddMenuEntry(const std::string& text, unsigned command);
  int RunSequencedModal();
  void EndSequencedModal(int result);

  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QMenu* windowMenu_;
  std::vector<std::pair<std::string, unsigned>> menuEntries_;
  bool inModal_ = false;
  bool endPending_ = false;
  int pendingResult_ = 0;
};

}  // namespace tervane::qt
