/*
 * Tests the port choice dialog alone and then inside the real window logic. The first fixture
 * joins a dialog view to its logic, which refer to each other, and drives it by clicks, key events
 * and zero-delay timers that fire once the modal loop runs. The second wires a whole update window
 * to a list of two made-up ports; RunWithChoice starts it, waits for the list to fill, lets the
 * test act and quits after the dialog ends. What it saw on the way is kept in fixture members,
 * which the tests read afterwards.
 */
#include "frontends/qt/com_port_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frontends/qt/qt_event_loop.h"
#include "frontends/qt/update_window_widget.h"
#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/support/listed_serial_ports.h"
#include "tests/support/temp_folder.h"
#include "updater/window/update_window.h"

namespace tervane::qt {
namespace {

// Declared as the first member of a fixture, so the application exists before the widgets that
// follow; members are constructed in that order.
struct QtApp {
  QtApp() { test::EnsureQtApplication(); }
};

// sendEvent delivers the press before it returns, so its effect can be read on the next line.
void PressKey(QWidget& widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
}

class ComPortDialogTest : public ::testing::Test {
 protected:
  // The logic takes the view in its constructor, and the view learns of the logic through Attach,
  // so `view` has to be declared before `logic`.
  ComPortDialogTest() : logic(view) { view.Attach(logic); }

  void AddPorts() {
    view.InsertItem(0, "COM3", "/dev/ttyS2");
    view.InsertItem(1, "COM5", "/dev/ttyUSB0");
  }

  QtApp app;
  ComPortDialog view;
  CComportDlg logic;
};

TEST_F(ComPortDialogTest, ShowsTheDialogsTexts) {
  EXPECT_EQ(view.windowTitle(), "Select Virtual Com Port");
  std::set<QString> labels;
  for (QLabel* label : view.labels()) labels.insert(label->text());
  EXPECT_EQ(labels, (std::set<QString>{
                        "com-port list",
                        "1. Please select COM port then click Connect button",
                        "2. If you don't know the number then disconnect unit first",
                        "   then connect again, check com-port list to see the number.",
                        "   If you still don't know, click Try-Later button.",
                    }));
  EXPECT_EQ(view.connectButton()->text(), "Connect");
  EXPECT_EQ(view.tryLaterButton()->text(), "Try-Later");
  EXPECT_EQ(view.ItemCount(), 0);
  // Every label shows its whole text.
  for (QLabel* label : view.labels()) {
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
  }
}

TEST_F(ComPortDialogTest, EachPortIsListedWithItsDeviceAtItsListPosition) {
  AddPorts();
  // An empty device name leaves the brackets out.
  view.InsertItem(2, "COM7", "");
  ASSERT_EQ(view.ItemCount(), 3);
  EXPECT_EQ(view.comboBox()->itemText(0), "COM3  (/dev/ttyS2)");
  EXPECT_EQ(view.comboBox()->itemText(1), "COM5  (/dev/ttyUSB0)");
  EXPECT_EQ(view.comboBox()->itemText(2), "COM7");
  // Nothing is chosen until the operator chooses.
  EXPECT_EQ(view.CurrentSelection(), -1);

  view.comboBox()->setCurrentIndex(1);
  EXPECT_EQ(view.CurrentSelection(), 1);
  // A port put in front moves the choice along with its item.
  view.InsertItem(0, "COM1", "/dev/ttyS0");
  EXPECT_EQ(view.CurrentSelection(), 2);
  EXPECT_EQ(view.comboBox()->currentText(), "COM5  (/dev/ttyUSB0)");
  // The chosen port gone: no other port becomes the choice.
  view.DeleteItem(2);
  EXPECT_EQ(view.CurrentSelection(), -1);
  view.comboBox()->setCurrentIndex(0);
  view.ClearEditText();
  EXPECT_EQ(view.CurrentSelection(), -1);
}

// What each of the operator's actions does to the outcome and the modal run.
TEST_F(ComPortDialogTest, ButtonsKeysAndTheCloseBoxGiveTheirOutcomes) {
  struct Case {
    const char* name;
    int select;  // -1: none
    std::function<void(ComPortDialog&)> act;
    int outcome;
    bool staysOpen;
    int modalResult;  // after the sequencer's CloseWithOutcome, or the close box
  };
  // Clicking Connect or Try-Later just records an outcome; the dialog stays open until
  // CloseWithOutcome. Only Try-Later and the close box give kIdCancel. Escape leaves the outcome
  // pending, so it neither chooses nor cancels.
  const std::vector<Case> cases = {
      {"Connect, nothing selected", -1, [](ComPortDialog& d) { d.connectButton()->click(); },
       CComportDlg::kNothingSelected, true, kIdOk},
      {"Connect", 1, [](ComPortDialog& d) { d.connectButton()->click(); }, CComportDlg::kPortChosen,
       true, kIdOk},
      {"Enter", 0, [](ComPortDialog& d) { PressKey(d, Qt::Key_Return); }, CComportDlg::kPortChosen,
       true, kIdOk},
      {"Try-Later", 1, [](ComPortDialog& d) { d.tryLaterButton()->click(); },
       CComportDlg::kTryLater, true, kIdCancel},
      {"Escape", 1, [](ComPortDialog& d) { PressKey(d, Qt::Key_Escape); }, CComportDlg::kPending,
       true, kIdOk},
      {"close box", 1, [](ComPortDialog& d) { d.close(); }, CComportDlg::kCancelled, false,
       kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPortDialog dialogView;
    CComportDlg dialog(dialogView);
    dialogView.Attach(dialog);
    int outcome = -1;
    bool open = false;
    // Queued before DoModal blocks, this runs inside the modal loop. The results are copied out
    // before CloseWithOutcome, since they describe the state right after the action.
    QTimer::singleShot(0, [&]() {
      dialogView.InsertItem(0, "COM3", "/dev/ttyS2");
      dialogView.InsertItem(1, "COM5", "/dev/ttyUSB0");
      if (c.select >= 0) dialogView.comboBox()->setCurrentIndex(c.select);
      c.act(dialogView);
      outcome = dialog.outcome();
      open = dialogView.isVisible() && dialog.isRunning();
      // What the sequencer does on its next tick.
      dialog.CloseWithOutcome();
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(open, c.staysOpen);
    EXPECT_EQ(result, c.modalResult);
    EXPECT_FALSE(dialogView.isVisible());
    if (c.outcome == CComportDlg::kPortChosen) {
      EXPECT_EQ(dialog.selectedIndex(), c.select);
    }
  }
}

TEST_F(ComPortDialogTest, EachRunKeepsOneAboutEntryInTheMenu) {
  for (int run = 0; run < 2; ++run) {
    // DoModal blocks, so the close has to be queued before it.
    QTimer::singleShot(0, [&]() { logic.CloseWithOutcome(); });
    logic.DoModal();
  }
  // Counted after two runs: an entry added on each run would give 2.
  int entries = 0;
  for (QAction* action : view.windowMenu()->actions()) {
    if (action->text() == "&About Tervane Firmware Updater...") ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// The whole way through the real window logic: started with a file name alone, the updater
// hides its window, lists the ports in the dialog from its step timer, and acts on the choice.
class PortChoiceTest : public ::testing::Test {
 protected:
  // The window takes the widget, dialog, loop and ports, so they are declared ahead of it. Attach
  // gives the two views the way back, the port dialog to the dialog logic inside the window.
  PortChoiceTest() : window(widget, portDialog, loop, ports) {
    widget.Attach(window);
    portDialog.Attach(window.comportDlg);
    // Message boxes are recorded and answered with OK at once, so no box waits for an operator.
    widget.SetBoxFunction([this](QWidget*, const std::string& text, const std::string&, unsigned) {
      boxTexts.push_back(text);
      return kIdOk;
    });
    ports.entries = {{3, "/dev/ttyS2"}, {5, "/dev/ttyUSB0"}};
    image = folder.Path("unit.eec");
    test::WriteHeaderOnlyImage(image, 1310);
  }

  // Starts as with the command line `TervaneUpdate <image>`, lets `choose` act once the
  // dialog lists the ports, and quits once the dialog has ended.
  void RunWithChoice(std::function<void()> choose) {
    const char* args[] = {"TervaneUpdate", image.c_str()};
    window.ApplyLaunch(ParseCommandLine(2, args));
    window.OnInitDialog();

    bool chosen = false;
    QObject::connect(portDialog.comboBox()->model(), &QAbstractItemModel::rowsInserted, &portDialog,
                     [&]() {
                       // The signal can come once per port; the flag lets `choose` run for the
                       // first alone.
                       if (chosen) return;
                       chosen = true;
                       // After the tick that fills the list has finished.
                       QTimer::singleShot(0, [&]() {
                         windowShownDuringChoice = widget.isVisible();
                         for (int i = 0; i < portDialog.ItemCount(); ++i) {
                           items.push_back(portDialog.comboBox()->itemText(i).toStdString());
                         }
                         choose();
                       });
                     });
    QObject::connect(&portDialog, &QDialog::finished, &widget, [&]() {
      // Put off until the signal's handlers have returned. The quit click is what ends RunModal
      // below.
      QTimer::singleShot(0, [&]() {
        windowShownAfterChoice = widget.isVisible();
        quitCaptionAfterChoice = widget.quitButton()->text().toStdString();
        widget.quitButton()->click();
      });
    });

    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
      hung = true;
      // The dialog runs its own loop inside the window's, so it has to end first, or the window's
      // loop could not return.
      if (portDialog.isVisible()) portDialog.EndModal(kIdCancel);
      widget.EndDialog();
    });
    watchdog.start(20000);
    widget.RunModal();
    // This assertion returns from RunWithChoice alone; the calling test goes on to its own checks.
    ASSERT_FALSE(hung) << "the update window did not end";
  }

  QtApp app;
  QtEventLoop loop;
  test::ListedSerialPorts ports;
  UpdateWindowWidget widget;
  ComPortDialog portDialog;
  CNvFirmwareUpdaterDlg window;
  test::TempFolder folder;
  std::string image;
  std::vector<std::string> boxTexts;
  std::vector<std::string> items;
  // The starting values are the opposite of what the tests expect, so a choice step that never ran
  // makes them fail.
  bool windowShownDuringChoice = true;
  bool windowShownAfterChoice = false;
  std::string quitCaptionAfterChoice;
};

TEST_F(PortChoiceTest, ConnectChoosesThePortAtTheSelectedPosition) {
  RunWithChoice([this]() {
    portDialog.comboBox()->setCurrentIndex(1);
    portDialog.connectButton()->click();
  });
  EXPECT_EQ(items, (std::vector<std::string>{"COM3  (/dev/ttyS2)", "COM5  (/dev/ttyUSB0)"}));
  EXPECT_FALSE(windowShownDuringChoice);
  EXPECT_TRUE(windowShownAfterChoice);
  // Position 1 in the list stands for port number 5: the choice is turned from an index into a
  // port.
  EXPECT_EQ(window.portList.chosenPort, 5);
  EXPECT_EQ(quitCaptionAfterChoice, "Stop");
}

TEST_F(PortChoiceTest, TryLaterAbortsTheUpdate) {
  RunWithChoice([this]() { portDialog.tryLaterButton()->click(); });
  EXPECT_FALSE(windowShownDuringChoice);
  EXPECT_TRUE(windowShownAfterChoice);
  // -1 means that no port was chosen. The window is back with Quit in place of the Stop seen after
  // a choice.
  EXPECT_EQ(window.portList.chosenPort, -1);
  EXPECT_FALSE(window.running);
  EXPECT_EQ(widget.logBox()->toPlainText().toStdString(), "Update Aborted.");
  EXPECT_EQ(quitCaptionAfterChoice, "Quit");
  EXPECT_FALSE(widget.startButton()->isEnabled());
}

TEST_F(PortChoiceTest, ConnectWithNothingSelectedWarnsOnceAndKeepsTheDialogOpen) {
  // The warning comes on the tick after the click. The operator clicks Connect again and plugs
  // in a third port; the tick that lists it shows no second warning, and the operator then
  // gives up with the close box.
  bool pluggedIn = false;
  // Takes the place of the fixture's box function. The second click is queued, so it comes after
  // the box has returned and the warning is over.
  widget.SetBoxFunction([&](QWidget*, const std::string& text, const std::string&, unsigned) {
    boxTexts.push_back(text);
    QTimer::singleShot(0, [&]() {
      portDialog.connectButton()->click();
      ports.entries.push_back({7, "/dev/ttyACM0"});
      pluggedIn = true;
    });
    return kIdOk;
  });
  QObject::connect(portDialog.comboBox()->model(), &QAbstractItemModel::rowsInserted, &portDialog,
                   [&]() {
                     if (pluggedIn && portDialog.ItemCount() == 3) {
                       // Cleared so that a further insertion does not queue a second close.
                       pluggedIn = false;
                       QTimer::singleShot(0, [&]() { portDialog.close(); });
                     }
                   });
  RunWithChoice([this]() { portDialog.connectButton()->click(); });
  // Two clicks with no selection, yet one text: a second warning would add another entry.
  EXPECT_EQ(boxTexts, (std::vector<std::string>{
                          "Please select COM port from the list, first, then click the Connect "
                          "button\r\n"}));
  EXPECT_EQ(window.comportDlg.outcome(), CComportDlg::kCancelled);
  EXPECT_EQ(widget.logBox()->toPlainText().toStdString(), "Update Aborted.");
}

}  // namespace
}  // namespace tervane::qt
