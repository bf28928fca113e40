/*
 * Builds the updater's dialog in Qt and carries traffic both ways: clicks, menu entries, Escape
 * and the close box become OnStart, OnSysCommand and OnQuit on the attached logic, which writes
 * back through ShowLog, SetProgress and the other view methods. Asking to quit does not end the
 * window by itself; RunModal keeps running until EndDialog is called. The two meet in modalLoop_
 * and endRequested_, which also cover an EndDialog that comes before the loop exists. Boxes, the
 * file chooser and the About box go through replaceable function members.
 */
#include "frontends/qt/update_window_widget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>
#include <QToolButton>
#include <memory>

#include "frontends/qt/about_dialog.h"
#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "frontends/qt/message_box.h"
#include "frontends/qt/qt_text.h"
#include "frontends/qt/window_menu.h"
#include "updater/window/update_window.h"

namespace tervane::qt {

UpdateWindowWidget::UpdateWindowWidget(QWidget* parent)
    : QDialog(parent),
      logBox_(new QPlainTextEdit(this)),
      progressBar_(new QProgressBar(this)),
      addressLabel_(
          new QLabel(QString::fromUtf8(CNvFirmwareUpdaterDlg::kInitialAddressText), this)),
      startButton_(new QPushButton(QString::fromUtf8(CNvFirmwareUpdaterDlg::kStartText), this)),
      quitButton_(new QPushButton(QString::fromUtf8(CNvFirmwareUpdaterDlg::kQuitText), this)),
      menuButton_(new QToolButton(this)),
      windowMenu_(new QMenu(this)),
      boxFunction_(ShowQtMessageBox),
      fileChooser_(ChooseEecFile),
      aboutRunner_([](QWidget* owner) {
        // The dialog lives on the stack for one exec(), so it is gone before the owner, its Qt
        // parent, could delete it.
        AboutDialog about(kUpdaterAboutBox, owner);
        about.exec();
      }) {
  setObjectName(QStringLiteral("update_window"));
  setWindowTitle(QString::fromUtf8(CNvFirmwareUpdaterDlg::kCaption));
  setWindowIcon(AppIcon());
  // A main window with a taskbar entry, a minimize box and a close box, but no resize frame.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  // The geometry below is worked out once, from the font the dialog has at this point; a later
  // font change does not rescale the controls.
  const DialogUnits du(font());
  setFixedSize(du.Size(321, 81));

  logBox_->setObjectName(QStringLiteral("log_box"));
  logBox_->setGeometry(du.Rect(7, 7, 308, 26));
  logBox_->setReadOnly(true);
  // The box is three lines high: long texts wrap at word boundaries instead of running out of
  // sight, where a sideways scroll bar would take one of the three lines.
  logBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  logBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  // The menu is still empty here. That works because the button keeps the menu itself, and the log
  // box reads the menu's actions at each opening.
  OfferWindowMenu(logBox_, menuButton_, windowMenu_);

  progressBar_->setObjectName(QStringLiteral("progress_bar"));
  progressBar_->setGeometry(du.Rect(7, 36, 308, 14));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);

  addressLabel_->setObjectName(QStringLiteral("address_readout"));
  addressLabel_->setTextFormat(Qt::PlainText);
  addressLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The 8-unit line grows by 2 units above and below, from 56..64 to 54..66, which leaves room for
  // taller glyphs; the centred alignment keeps the text at the height it had.
  addressLabel_->setGeometry(du.Rect(116, 56, 93, 8).adjusted(0, -du.Y(2), 0, du.Y(2)));

  startButton_->setObjectName(QStringLiteral("start_button"));
  startButton_->setGeometry(du.Rect(265, 55, 50, 16));
  startButton_->setDefault(true);
  quitButton_->setObjectName(QStringLiteral("quit_button"));
  quitButton_->setGeometry(du.Rect(7, 58, 50, 16));

  QAction* selectFile =
      windowMenu_->addAction(QString::fromUtf8(CNvFirmwareUpdaterDlg::kSelectFileMenuText));
  windowMenu_->addSeparator();
  QAction* about = windowMenu_->addAction(QString::fromUtf8(CNvFirmwareUpdaterDlg::kAboutMenuText));
  connect(selectFile, &QAction::triggered, this,
          [this]() { SysCommand(CNvFirmwareUpdaterDlg::kSelectFileCommand); });
  connect(about, &QAction::triggered, this,
          [this]() { SysCommand(CNvFirmwareUpdaterDlg::kAboutCommand); });

  menuButton_->setGeometry(du.Rect(61, 58, 14, 16));

  connect(startButton_, &QPushButton::clicked, this, [this]() {
    if (window_) window_->OnStart();
  });
  // This is the override below, so the button, Escape and the close box share one way out.
  connect(quitButton_, &QPushButton::clicked, this, [this]() { reject(); });

  // Start comes first in the tab order and has the focus when the window opens.
  setTabOrder(startButton_, quitButton_);
  setTabOrder(quitButton_, logBox_);
  startButton_->setFocus();
}

UpdateWindowWidget::~UpdateWindowWidget() = default;

int UpdateWindowWidget::RunModal() {
  // An EndDialog that came before this call is honoured here: the window is not shown, and
  // clearing the flag lets a later call run normally.
  if (endRequested_) {
    endRequested_ = false;
    return 0;
  }
  QEventLoop loop;
  modalLoop_ = &loop;
  show();
  const int code = loop.exec();
  // The loop is a local object, so the pointer must be cleared before it goes; EndDialog and
  // IsRunningModal both test it.
  modalLoop_ = nullptr;
  return code;
}

void UpdateWindowWidget::ShowLog(const std::string& logText) {
  QString shown = DisplayText(logText);
  // Every log text ends its own line; an empty last line would push the newest text up.
  if (shown.endsWith(u'\n')) shown.chop(1);
  // Replacing the whole text puts the cursor back at the start, so the steps after it are needed
  // to bring the newest line into sight again.
  logBox_->setPlainText(shown);
  logBox_->moveCursor(QTextCursor::End);
  logBox_->ensureCursorVisible();
  logBox_->verticalScrollBar()->setValue(logBox_->verticalScrollBar()->maximum());
}

int UpdateWindowWidget::ShowMessageBox(const std::string& text, const std::string& title,
                                       unsigned style) {
  return boxFunction_(BoxParent(), text, title, style);
}

void UpdateWindowWidget::SetProgress(int position) {
  // QProgressBar ignores a value outside the 0 to 100 range and leaves the bar where it was.
  progressBar_->setValue(position);
}

void UpdateWindowWidget::SetAddressText(const std::string& text) {
  addressLabel_->setText(ToQString(text));
}

void UpdateWindowWidget::EnableStart(bool enabled) {
  startButton_->setEnabled(enabled);
}

void UpdateWindowWidget::SetQuitCaption(const std::string& caption) {
  quitButton_->setText(ToQString(caption));
}

void UpdateWindowWidget::ShowWindow(bool visible) {
  if (visible) {
    // Unlike a plain show(), this also brings back a minimized window.
    showNormal();
    raise();
    activateWindow();
  } else {
    // Hiding does not end RunModal as it would end QDialog::exec, because the loop is a separate
    // one; the window can step aside and come back.
    hide();
  }
}

void UpdateWindowWidget::EndDialog() {
  hide();
  // With a loop running, RunModal returns 0; without one, the request is kept for the next
  // RunModal.
  if (modalLoop_) {
    modalLoop_->exit(0);
  } else {
    endRequested_ = true;
  }
}

void UpdateWindowWidget::RunAboutBox() {
  aboutRunner_(this);
}

std::optional<std::string> UpdateWindowWidget::ChooseImageFile() {
  return fileChooser_(this);
}

std::optional<std::string> UpdateWindowWidget::ChooseEecFile(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QStringLiteral("eec (*.eec)"));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return ToUtf8(QFileInfo(files.first()).absoluteFilePath());
}

void UpdateWindowWidget::reject() {
  // QDialog::reject is not called, since it would hide the window before the logic has dealt with
  // the request. With no logic attached, the window has to end itself.
  if (window_) {
    window_->OnQuit();
  } else {
    EndDialog();
  }
}

void UpdateWindowWidget::closeEvent(QCloseEvent* event) {
  // The window goes only through the Quit path, which closes the port and the files first.
  event->ignore();
  reject();
}

void UpdateWindowWidget::contextMenuEvent(QContextMenuEvent* event) {
  // Serves right clicks outside the log box, which puts up a menu of its own.
  windowMenu_->exec(event->globalPos());
}

void UpdateWindowWidget::SysCommand(unsigned command) {
  if (window_) window_->OnSysCommand(command);
}

QWidget* UpdateWindowWidget::BoxParent() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal->isVisible()) return modal;
  // A hidden window is no use as a parent, so the box then stands alone as a top-level window.
  return isVisible() ? this : nullptr;
}

}  // namespace tervane::qt
