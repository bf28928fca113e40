#include "frontends/qt/setup_window_widget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "frontends/qt/about_dialog.h"
#include "frontends/qt/app_icon.h"
#include "frontends/qt/dialog_units.h"
#include "frontends/qt/message_box.h"
#include "frontends/qt/qt_text.h"
#include "frontends/qt/window_menu.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::qt {

namespace {

using Window = setup::CKorvelImveraQuelarUpdateDlg;

// The template's size in dialog units; the sizing border only ever makes the window larger.
constexpr int kWidthDlu = 315;
constexpr int kHeightDlu = 186;

}  // namespace

SetupWindowWidget::SetupWindowWidget(QWidget* parent)
    : QDialog(parent),
      logBox_(new QPlainTextEdit(this)),
      startButton_(new QPushButton(QStringLiteral("Start"), this)),
      exitButton_(new QPushButton(QStringLiteral("Exit"), this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this)),
      menuButton_(new QToolButton(this)),
      windowMenu_(new QMenu(this)),
      boxFunction_(ShowQtMessageBox),
      aboutRunner_([](QWidget* owner) {
        AboutDialog about(kSetupAboutBox, owner);
        about.exec();
      }) {
  setObjectName(QStringLiteral("setup_window"));
  setWindowTitle(QString::fromUtf8(Window::kCaption));
  setWindowIcon(AppIcon());
  // A main window with a taskbar entry, a close box and a sizing border.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  const DialogUnits du(font());
  setMinimumSize(du.Size(kWidthDlu, kHeightDlu));
  resize(du.Size(kWidthDlu, kHeightDlu));

  logBox_->setObjectName(QStringLiteral("log_box"));
  logBox_->setReadOnly(true);
  // Lines are never wrapped: a long path scrolls sideways instead.
  logBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
  logBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  OfferWindowMenu(logBox_, menuButton_, windowMenu_);

  startButton_->setObjectName(QStringLiteral("start_button"));
  exitButton_->setObjectName(QStringLiteral("exit_button"));
  exitButton_->setDefault(true);
  cancelButton_->setObjectName(QStringLiteral("cancel_button"));

  QAction* about = windowMenu_->addAction(QString::fromUtf8(Window::kAboutMenuText));
  connect(about, &QAction::triggered, this, [this]() {
    if (window_) window_->OnSysCommand(Window::kAboutCommand);
  });

  connect(startButton_, &QPushButton::clicked, this, [this]() {
    if (window_) window_->OnStart();
  });
  connect(exitButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  // The template's order: Exit first, so that it has the focus when the window opens.
  setTabOrder(exitButton_, cancelButton_);
  setTabOrder(cancelButton_, startButton_);
  setTabOrder(startButton_, logBox_);
  LayOut();
}

SetupWindowWidget::~SetupWindowWidget() = default;

int SetupWindowWidget::Run() {
  closeRequested_ = false;
  opening_ = true;
  if (window_) window_->OnInitDialog();
  opening_ = false;
  // A close asked for while opening ends the window before it is ever shown.
  if (closeRequested_) return QDialog::Rejected;
  exitButton_->setFocus();
  return exec();
}

void SetupWindowWidget::ShowLog(const std::string& logText) {
  QString shown = DisplayText(logText);
  // Every log text ends its own line; an empty last line would push the newest text up.
  if (shown.endsWith(u'\n')) shown.chop(1);
  logBox_->setPlainText(shown);
  logBox_->moveCursor(QTextCursor::End);
  logBox_->ensureCursorVisible();
  logBox_->horizontalScrollBar()->setValue(0);
  logBox_->verticalScrollBar()->setValue(logBox_->verticalScrollBar()->maximum());
  // The setup sequence runs on this thread without returning to the event loop, so a deferred
  // update would only show when it has finished: paint now.
  logBox_->repaint();
}

int SetupWindowWidget::ShowMessageBox(const std::string& text, const std::string& title,
                                      unsigned style) {
  // While the window opens it is not on screen yet: its boxes stand alone.
  return boxFunction_(isVisible() ? this : nullptr, text, title, style);
}

void SetupWindowWidget::RequestClose() {
  if (opening_) {
    closeRequested_ = true;
    return;
  }
  // As the close message: handled once the handler that asked has returned.
  QMetaObject::invokeMethod(
      this, [this]() { reject(); }, Qt::QueuedConnection);
}

void SetupWindowWidget::RunAboutBox() {
  aboutRunner_(this);
}

void SetupWindowWidget::contextMenuEvent(QContextMenuEvent* event) {
  windowMenu_->exec(event->globalPos());
}

void SetupWindowWidget::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

void SetupWindowWidget::LayOut() {
  const DialogUnits du(font());
  // What the sizing border added to the template's size.
  const int extraWidth = std::max(0, width() - du.X(kWidthDlu));
  const int extraHeight = std::max(0, height() - du.Y(kHeightDlu));
  logBox_->setGeometry(du.X(7), du.Y(7), du.X(245) + extraWidth, du.Y(154) + extraHeight);
  startButton_->setGeometry(du.X(258) + extraWidth, du.Y(7), du.X(50), du.Y(14));
  exitButton_->setGeometry(du.X(258) + extraWidth, du.Y(165) + extraHeight, du.X(50), du.Y(14));
  cancelButton_->setGeometry(du.X(7), du.Y(165) + extraHeight, du.X(50), du.Y(14));
  menuButton_->setGeometry(du.X(61), du.Y(165) + extraHeight, du.X(14), du.Y(14));
}

}  // namespace tervane::qt
