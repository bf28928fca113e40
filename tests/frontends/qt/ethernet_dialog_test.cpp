#include "frontends/qt/ethernet_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/support/scripted_message_view.h"
#include "updater/core/message_view.h"
#include "updater/ethernet/discovery_socket.h"

namespace tervane::qt {
namespace {

void PressKey(QWidget& widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
}

class EthernetDialogTest : public ::testing::Test {
 protected:
  EthernetDialogTest() : logic(view) { view.Attach(logic); }

  // Runs the dialog modally; `during` acts once its loop runs, and the dialog is ended with
  // `endWith` afterwards unless `during` ended it.
  int RunModal(const std::function<void()>& during, int endWith = kIdOk) {
    QTimer::singleShot(0, [&]() {
      during();
      if (logic.isRunning()) logic.EndDialog(endWith);
    });
    return logic.DoModal();
  }

  struct QtApp {
    QtApp() { test::EnsureQtApplication(); }
  } app;
  EthernetDialog view;
  CEthernetDlg logic;
};

TEST_F(EthernetDialogTest, ShowsTheDialogsTextsWhole) {
  EXPECT_EQ(view.windowTitle(), "Ethernet Connection");
  std::set<QString> labels;
  for (QLabel* label : view.labels()) labels.insert(label->text());
  EXPECT_EQ(labels, (std::set<QString>{"Select Target", "IP Address"}));
  EXPECT_EQ(view.confirmButton()->text(), "Confirm Selected TAG");
  EXPECT_EQ(view.stopButton()->text(), "Stop");

  const QRect inside = view.rect();
  std::vector<QWidget*> controls = {view.infoBox(), view.targetList(), view.ipAddressBox(),
                                    view.confirmButton(), view.stopButton()};
  for (QLabel* label : view.labels()) {
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    controls.push_back(label);
  }
  for (QPushButton* button : {view.confirmButton(), view.stopButton()}) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  // Every control lies inside the dialog and on no other one.
  for (std::size_t i = 0; i < controls.size(); ++i) {
    EXPECT_TRUE(inside.contains(controls[i]->geometry())) << i;
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry())) << i << ", " << j;
    }
  }
}

TEST_F(EthernetDialogTest, StartsEmptyWithConfirmDisabledAndOneAboutEntry) {
  view.SetInfoText("old text\r\n", 0);
  bool confirmEnabled = true;
  QString info = "?";
  for (int run = 0; run < 2; ++run) {
    RunModal([&]() {
      confirmEnabled = view.confirmButton()->isEnabled();
      info = view.infoBox()->toPlainText();
    });
    EXPECT_FALSE(confirmEnabled);
    EXPECT_EQ(info, "");
  }
  int entries = 0;
  for (QAction* action : view.windowMenu()->actions()) {
    if (action->text() == "&About Tervane Firmware Updater...") ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// What each of the operator's actions does to the confirmation and the modal run.
TEST_F(EthernetDialogTest, ButtonsKeysAndTheCloseBoxGiveTheirResults) {
  struct Case {
    const char* name;
    std::function<void(EthernetDialog&)> act;
    bool confirmed;
    bool staysOpen;
    int modalResult;  // the sequencer ends an open dialog with OK, as at capture
  };
  const std::vector<Case> cases = {
      {"Confirm Selected TAG", [](EthernetDialog& d) { d.confirmButton()->click(); }, true, true,
       kIdOk},
      {"Stop", [](EthernetDialog& d) { d.stopButton()->click(); }, false, false, kIdCancel},
      {"Escape", [](EthernetDialog& d) { PressKey(d, Qt::Key_Escape); }, false, false, kIdCancel},
      {"close box", [](EthernetDialog& d) { d.close(); }, false, false, kIdCancel},
      // Enter confirms; it never ends the dialog as if the unit were captured.
      {"Enter", [](EthernetDialog& d) { PressKey(d, Qt::Key_Return); }, true, true, kIdOk},
      {"Enter, Confirm disabled",
       [](EthernetDialog& d) {
         d.EnableConfirm(false);
         PressKey(d, Qt::Key_Return);
       },
       false, true, kIdOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EthernetDialog dialogView;
    CEthernetDlg dialog(dialogView);
    dialogView.Attach(dialog);
    bool open = false;
    bool confirmed = false;
    QTimer::singleShot(0, [&]() {
      dialogView.InsertTarget(0, "T001");
      dialogView.InsertTarget(1, "NotInList");
      dialogView.EnableConfirm(true);
      dialogView.targetList()->setFocus();
      c.act(dialogView);
      confirmed = dialog.confirmed();
      open = dialogView.isVisible() && dialog.isRunning();
      if (dialog.isRunning()) dialog.EndDialog(kIdOk);
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(confirmed, c.confirmed);
    EXPECT_EQ(open, c.staysOpen);
    EXPECT_EQ(result, c.modalResult);
    EXPECT_FALSE(dialogView.isVisible());
  }
}

TEST_F(EthernetDialogTest, TargetsStayWhereTheyAreInsertedAndNothingIsChosenForTheOperator) {
  view.InsertTarget(0, "ZZ01");
  view.InsertTarget(1, "AA02");
  view.InsertTarget(1, "MM03");
  ASSERT_EQ(view.TargetCount(), 3);
  std::vector<std::string> items;
  for (int i = 0; i < view.TargetCount(); ++i) {
    items.push_back(view.targetList()->itemText(i).toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"ZZ01", "MM03", "AA02"}));
  EXPECT_EQ(view.TargetSelection(), -1);

  // The operator's pick is what the sequencer reads.
  view.targetList()->setCurrentIndex(2);
  EXPECT_EQ(view.TargetSelection(), 2);
  view.SelectTarget(0);
  EXPECT_EQ(view.targetList()->currentText(), "ZZ01");
  // WM_CLEAR: the entries stay, none is selected.
  view.ClearTargetText();
  EXPECT_EQ(view.TargetSelection(), -1);
  EXPECT_EQ(view.TargetCount(), 3);
  view.SelectTarget(7);
  EXPECT_EQ(view.TargetSelection(), -1);

  view.SetIpAddressText("192.168.1.50");
  EXPECT_EQ(view.ipAddressBox()->text(), "192.168.1.50");
  // ResetTargetSelection empties the address too.
  view.SelectTarget(1);
  logic.ResetTargetSelection();
  EXPECT_EQ(view.TargetSelection(), -1);
  EXPECT_EQ(view.ipAddressBox()->text(), "");
}

// The information box shows the dialog's text from the line it says, with the lines broken where
// the text breaks them, and comes back to the top when the text is emptied.
TEST_F(EthernetDialogTest, InfoBoxShowsTheTextFromItsFirstVisibleLine) {
  RunModal([&]() {
    for (int i = 0; i < 20; ++i) logic.AppendInfoText("line " + std::to_string(i) + "\r\n");
    QScrollBar* bar = view.infoBox()->verticalScrollBar();
    // The box shows fewer lines than it holds: the scroll position is the dialog's.
    ASSERT_GE(bar->maximum(), 8);
    EXPECT_EQ(view.FirstVisibleInfoLine(), 8);
    EXPECT_EQ(view.infoBox()->cursorForPosition(QPoint(2, 2)).block().text(), "line 8");
    EXPECT_EQ(view.infoBox()->document()->blockCount(), 21);
    EXPECT_FALSE(view.infoBox()->toPlainText().contains(u'\r'));

    logic.AppendInfoText("");
    EXPECT_EQ(view.infoBox()->toPlainText(), "");
    EXPECT_EQ(view.FirstVisibleInfoLine(), 0);
  });
}

// A broadcast reply as the operator sees it: its block in the box (a name byte above 0x7F as
// its Latin-1 letter), the first entry selected and the first unit's address in the IP box.
TEST_F(EthernetDialogTest, BroadcastReplyShowsItsBlockAndTheFirstUnit) {
  test::ScriptedMessageView messages;
  CUDPReceive discovery(messages);
  const std::string reply = std::string(
      "QVL\xE9"
      "D#T001##00-04-A3-10-20-30");
  for (int i = 0; i < 2; ++i) {
    std::copy(reply.begin(), reply.end(), discovery.replies[i].begin());
    discovery.replies[i][9] = static_cast<std::uint8_t>('1' + i);
    std::copy(discovery.replies[i].begin() + 6, discovery.replies[i].begin() + 10,
              discovery.tags[i].begin());
    discovery.senderAddresses[i] = "192.168.1.5" + std::to_string(i);
  }
  discovery.replyCount = 2;
  RunModal([&]() {
    for (std::size_t i = 0; i < 2; ++i) {
      view.InsertTarget(static_cast<int>(i), i == 0 ? "T001" : "T002");
      logic.ShowBroadcastReply(discovery, i);
    }
    view.targetList()->setCurrentIndex(1);
    logic.ShowBroadcastReply(discovery, 1);
  });
  const QString block = QString::fromUtf8(
      "QVL\u00E9D #:T00%1 \nMac Address: 00-04-A3-10-20-30 \nIP Address:  192.168.1.5%2\n"
      "-------------------------------\n");
  EXPECT_EQ(view.infoBox()->toPlainText().toStdString(),
            (block.arg(1).arg(0) + block.arg(2).arg(1) + block.arg(2).arg(1)).toStdString());
  EXPECT_EQ(view.TargetSelection(), 0);
  EXPECT_EQ(view.ipAddressBox()->text(), "192.168.1.50");
}

}  // namespace
}  // namespace tervane::qt
