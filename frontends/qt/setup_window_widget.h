#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "setup/setup_window_view.h"

class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tervane::setup {
class CKorvelImveraQuelarUpdateDlg;
}

namespace tervane::qt {

// The window "Quelar Update for Korvel Imvera" (315 x 186 dialog units): the log box, Start,
// Exit and Cancel. It shows what CKorvelImveraQuelarUpdateDlg sets and forwards the operator's
// clicks to it. The About entry of the original title-bar menu is in the window's context menu
// and behind the small menu button beside Cancel.
class SetupWindowWidget final : public QDialog, public setup::SetupWindowView {
  Q_OBJECT

 public:
  // What shows a box and the About box; tests put their own in place.
  using BoxFunction = std::function<int(QWidget* parent, const std::string& text,
                                        const std::string& title, unsigned style)>;
  using AboutRunner = std::function<void(QWidget* parent)>;

  explicit SetupWindowWidget(QWidget* parent = nullptr);
  ~SetupWindowWidget() override;

  // The logic the window's opening and clicks go to. Without it they do nothing.
  void Attach(setup::CKorvelImveraQuelarUpdateDlg& window) { window_ = &window; }

  // Opens the window: runs OnInitDialog and, unless that asked the window to close, shows it
  // and runs it until Exit, Cancel, Escape or the close box ends it. Returns QDialog::Accepted
  // for Exit, QDialog::Rejected otherwise.
  int Run();

  void SetBoxFunction(BoxFunction function) { boxFunction_ = std::move(function); }
  void SetAboutRunner(AboutRunner runner) { aboutRunner_ = std::move(runner); }

  // SetupWindowView
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  void RequestClose() override;
  void RunAboutBox() override;

  QPlainTextEdit* logBox() const { return logBox_; }
  QPushButton* startButton() const { return startButton_; }
  QPushButton* exitButton() const { return exitButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QToolButton* menuButton() const { return menuButton_; }
  QMenu* windowMenu() const { return windowMenu_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the controls as the template does, the log box taking what the sizing border adds.
  void LayOut();

  setup::CKorvelImveraQuelarUpdateDlg* window_ = nullptr;
  QPlainTextEdit* logBox_;
  QPushButton* startButton_;
  QPushButton* exitButton_;
  QPushButton* cancelButton_;
  QToolButton* menuButton_;
  QMenu* windowMenu_;
  BoxFunction boxFunction_;
  AboutRunner aboutRunner_;
  bool opening_ = false;
  bool closeRequested_ = false;
};

}  // namespace tervane::qt
