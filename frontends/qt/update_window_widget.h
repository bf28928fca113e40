#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "updater/core/update_window_view.h"

class QEventLoop;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tervane {
class CNvFirmwareUpdaterDlg;
}

namespace tervane::qt {

// The window "Tervane Firmware Updater" (321 x 81 dialog units): log box, progress bar, address
// read-out, Start and Quit. It shows what CNvFirmwareUpdaterDlg sets and forwards the operator's
// clicks to it. The title-bar menu of the original window (choose the image file, About) is the
// window's context menu here, and the small menu button beside Quit.
class UpdateWindowWidget final : public QDialog, public UpdateWindowView {
  Q_OBJECT

 public:
  // What shows a box, the file chooser and the About box; tests put their own in place.
  using BoxFunction = std::function<int(QWidget* parent, const std::string& text,
                                        const std::string& title, unsigned style)>;
  using FileChooser = std::function<std::optional<std::string>(QWidget* parent)>;
  using AboutRunner = std::function<void(QWidget* parent)>;

  explicit UpdateWindowWidget(QWidget* parent = nullptr);
  ~UpdateWindowWidget() override;

  // The logic the window's clicks go to. Without it the clicks do nothing.
  void Attach(CNvFirmwareUpdaterDlg& window) { window_ = &window; }

  // Shows the window and runs until EndDialog; the window is modal in that the program has no
  // other, and Qt's dialogs opened from it run nested loops inside this one.
  int RunModal();
  bool IsRunningModal() const { return modalLoop_ != nullptr; }

  void SetBoxFunction(BoxFunction function) { boxFunction_ = std::move(function); }
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  void SetAboutRunner(AboutRunner runner) { aboutRunner_ = std::move(runner); }

  // MessageView
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  // UpdateWindowView
  void SetProgress(int position) override;
  void SetAddressText(const std::string& text) override;
  void EnableStart(bool enabled) override;
  void SetQuitCaption(const std::string& caption) override;
  void ShowWindow(bool visible) override;
  void EndDialog() override;
  void RunAboutBox() override;
  std::optional<std::string> ChooseImageFile() override;

  QPlainTextEdit* logBox() const { return logBox_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* addressLabel() const { return addressLabel_; }
  QPushButton* startButton() const { return startButton_; }
  QPushButton* quitButton() const { return quitButton_; }
  QToolButton* menuButton() const { return menuButton_; }
  QMenu* windowMenu() const { return windowMenu_; }

  // The standard chooser of ".eec" files: existing files only; the full path, or nothing.
  static std::optional<std::string> ChooseEecFile(QWidget* parent);

 public slots:
  // Escape: the Quit button's way out.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void SysCommand(unsigned command);
  // Where a box goes: over the dialog that is up (the port dialog while this window is
  // hidden), else over this window.
  QWidget* BoxParent();

  CNvFirmwareUpdaterDlg* window_ = nullptr;
  QPlainTextEdit* logBox_;
  QProgressBar* progressBar_;
  QLabel* addressLabel_;
  QPushButton* startButton_;
  QPushButton* quitButton_;
  QToolButton* menuButton_;
  QMenu* windowMenu_;
  BoxFunction boxFunction_;
  FileChooser fileChooser_;
  AboutRunner aboutRunner_;
  QEventLoop* modalLoop_ = nullptr;
  bool endRequested_ = false;
};

}  // namespace tervane::qt
