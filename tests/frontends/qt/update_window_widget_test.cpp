/*
 * Tests the Qt update window joined to the real window logic, driving one side and reading the
 * result from the other. The fixture links UpdateWindowWidget and CNvFirmwareUpdaterDlg in both
 * directions and records message boxes in `boxes` instead of showing them. Except for the closing
 * test, the tests call Launch before touching the window, then click, trigger menu actions or call
 * the logic's setters and check the result at once, with no event loop running. The closing test
 * runs the window modally, on objects of its own, with a timer to end a stuck run.
 */
#include "frontends/qt/update_window_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "frontends/qt/com_port_dialog.h"
#include "frontends/qt/qt_event_loop.h"
#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/support/listed_serial_ports.h"
#include "tests/support/temp_folder.h"
#include "updater/window/update_window.h"

namespace tervane::qt {
namespace {

// Does its work in a constructor so that, as a member, it can create the QApplication before the
// widget members are built; Qt aborts when a QWidget is constructed without one.
struct QtApp {
  QtApp() { test::EnsureQtApplication(); }
};

struct BoxCall {
  std::string text;
  std::string title;
  unsigned style = 0;
};

// The Qt window around the real window logic, with a COM map of our own and boxes answered
// by the test.
class UpdateWindowWidgetTest : public ::testing::Test {
 protected:
  // The logic takes the widget in its constructor, so the widget can only learn of the logic
  // afterwards, through Attach. The body runs once all members exist, which makes both links valid
  // here.
  UpdateWindowWidgetTest() : window(widget, portDialog, loop, ports) {
    widget.Attach(window);
    portDialog.Attach(window.comportDlg);
    widget.SetBoxFunction(
        [this](QWidget*, const std::string& text, const std::string& title, unsigned style) {
          boxes.push_back({text, title, style});
          // Answers as if OK had been pressed, so the logic carries on without an operator.
          return kIdOk;
        });
  }

  // Puts the program name in slot 0, as in a real argv, so Launch({}) parses as argc 1 with no
  // arguments. The parsed command line is applied before OnInitDialog sets the window up.
  void Launch(std::vector<const char*> args) {
    args.insert(args.begin(), "TervaneUpdate");
    window.ApplyLaunch(ParseCommandLine(static_cast<int>(args.size()), args.data()));
    window.OnInitDialog();
  }

  // Runs the window until it ends; a run that never ends fails instead of hanging.
  void RunWindow() {
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
      hung = true;
      widget.EndDialog();
    });
    watchdog.start(20000);
    widget.RunModal();
    EXPECT_FALSE(hung) << "the window did not end";
  }

  // toPlainText separates lines with a bare "\n", so expected texts must not contain "\r".
  std::string LogShown() const { return widget.logBox()->toPlainText().toStdString(); }

  // Members are built in this order and destroyed in reverse: app has to come before the widgets,
  // and window after the four objects passed to its constructor.
  QtApp app;
  QtEventLoop loop;
  test::ListedSerialPorts ports;
  UpdateWindowWidget widget;
  ComPortDialog portDialog;
  CNvFirmwareUpdaterDlg window;
  std::vector<BoxCall> boxes;
  test::TempFolder folder;
};

TEST_F(UpdateWindowWidgetTest, OpensWithTheWindowsTextsAndStates) {
  Launch({});

  EXPECT_EQ(widget.windowTitle(), "Tervane Firmware Updater");
  // The icon is drawn from its design: the body's corner left clear, the white LED, the arrow.
  const QImage icon = widget.windowIcon().pixmap(48, 48).toImage();
  // An ASSERT, because the pixel positions below only make sense on a 48 by 48 image.
  ASSERT_EQ(icon.size(), QSize(48, 48));
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(icon.pixelColor(24, 19), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(icon.pixelColor(24, 38), QColor(0xFF, 0xC8, 0x3A));
  EXPECT_EQ(widget.startButton()->text(), "Start");
  EXPECT_TRUE(widget.startButton()->isEnabled());
  EXPECT_TRUE(widget.startButton()->isDefault());
  EXPECT_EQ(widget.quitButton()->text(), "Quit");
  EXPECT_EQ(widget.addressLabel()->text(), "Processing Address: 0000");
  EXPECT_EQ(widget.progressBar()->minimum(), 0);
  EXPECT_EQ(widget.progressBar()->maximum(), 100);
  EXPECT_EQ(widget.progressBar()->value(), 0);
  EXPECT_TRUE(widget.logBox()->isReadOnly());
  EXPECT_EQ(LogShown(), "");

  std::vector<QString> items;
  for (QAction* action : widget.windowMenu()->actions()) {
    // A separator is written as "--" so that its position is compared along with the texts.
    items.push_back(action->isSeparator() ? QStringLiteral("--") : action->text());
  }
  EXPECT_EQ(items, (std::vector<QString>{"&Select Update Image File...", "--",
                                         "&About Tervane Firmware Updater..."}));
  EXPECT_EQ(widget.menuButton()->menu(), widget.windowMenu());
}

TEST_F(UpdateWindowWidgetTest, WhatTheLogicSetsReachesTheControls) {
  Launch({});
  // The window opens with the caption "Quit", so "Stop" goes first to make a setter without effect
  // fail at once.
  for (const char* caption : {"Stop", "Finish", "Quit"}) {
    window.SetQuitCaption(caption);
    EXPECT_EQ(widget.quitButton()->text(), caption);
  }
  window.EnableStart(false);
  EXPECT_FALSE(widget.startButton()->isEnabled());
  window.SetProgress(42);
  EXPECT_EQ(widget.progressBar()->value(), 42);
  window.SetAddressText("Processing Address: 1A2B");
  EXPECT_EQ(widget.addressLabel()->text(), "Processing Address: 1A2B");
}

TEST_F(UpdateWindowWidgetTest, TheLogBoxShowsEveryLineAndIsScrolledToItsEnd) {
  Launch({});
  widget.show();
  std::string log;
  std::string expected;
  for (int line = 1; line <= 30; ++line) {
    log += "Line " + std::to_string(line) + "\r\n";
    widget.ShowLog(log);
    expected += (line > 1 ? "\n" : "") + std::string("Line ") + std::to_string(line);
    ASSERT_EQ(LogShown(), expected);
    QScrollBar* bar = widget.logBox()->verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum()) << "after line " << line;
  }
  // Proves that 30 lines overflow the box; without overflow, the value and maximum compared above
  // would both be 0 and agree trivially.
  EXPECT_GT(widget.logBox()->verticalScrollBar()->maximum(), 0);
  // The newest line is in view.
  const QRect lastLine = widget.logBox()->cursorRect();
  // cursorRect is in viewport coordinates, hence the viewport's rectangle and not the log box's.
  EXPECT_TRUE(widget.logBox()->viewport()->rect().contains(lastLine.center()));
}

TEST_F(UpdateWindowWidgetTest, StartWithoutTheImageFileLogsCode8AndDisablesStart) {
  Launch({});
  // Set after Launch, so that the launch cannot replace it. The expected message names kvra.eec
  // even though missing.eec was the file tried.
  window.imageFileName = folder.Path("missing.eec");
  widget.startButton()->click();
  EXPECT_EQ(LogShown(),
            "Cannot open the data file! Ensure this program is in the same directory as the "
            "kvra.eec file. Then close and re-open this program.");
  EXPECT_FALSE(widget.startButton()->isEnabled());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(UpdateWindowWidgetTest, StartWithNoComPortShowsTheNoUnitWarning) {
  const std::string image = folder.Path("unit.eec");
  // A readable header takes Start past the image check, so that the lack of a port is what stops
  // it.
  test::WriteHeaderOnlyImage(image, 1310);
  Launch({});
  window.imageFileName = image;
  widget.startButton()->click();
  // Stops the test here if no box was recorded, since boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "No Unit is connected, Please check power and connections and try again.");
  EXPECT_EQ(boxes[0].title, "Warning");
  EXPECT_EQ(boxes[0].style, static_cast<unsigned>(kMbIconWarning));
  EXPECT_FALSE(widget.startButton()->isEnabled());
  EXPECT_EQ(widget.quitButton()->text(), "Quit");
}

TEST_F(UpdateWindowWidgetTest, TheMenuChoosesTheImageFileOrFallsBackAndOpensAbout) {
  Launch({});
  QAction* selectFile = widget.windowMenu()->actions().at(0);
  // Index 2, because the separator counts as action 1.
  QAction* about = widget.windowMenu()->actions().at(2);

  std::optional<std::string> answer = "/data/images/new unit.eec";
  // Captures `answer` by reference, so the reset below changes what the same chooser returns. An
  // empty answer makes the logic fall back to kvra.eec.
  widget.SetFileChooser([&](QWidget*) { return answer; });
  selectFile->trigger();
  EXPECT_EQ(window.imageFileName, "/data/images/new unit.eec");
  answer.reset();
  selectFile->trigger();
  EXPECT_EQ(window.imageFileName, "kvra.eec");

  int aboutRuns = 0;
  widget.SetAboutRunner([&](QWidget* owner) {
    EXPECT_EQ(owner, &widget);
    ++aboutRuns;
  });
  about->trigger();
  EXPECT_EQ(aboutRuns, 1);
}

// Quit, Escape and the close box all take the Quit path, which ends the window's run.
TEST_F(UpdateWindowWidgetTest, QuitEscapeAndTheCloseBoxEndTheWindow) {
  struct Way {
    const char* name;
    std::function<void(UpdateWindowWidget&)> act;
  };
  const std::vector<Way> ways = {
      {"Quit button", [](UpdateWindowWidget& w) { w.quitButton()->click(); }},
      {"Escape",
       [](UpdateWindowWidget& w) {
         // sendEvent delivers before it returns and does not take ownership, so the event can live
         // on the stack.
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&w, &escape);
       }},
      {"close box", [](UpdateWindowWidget& w) { w.close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Fresh objects for each way, since the previous run has ended its window; only the
    // application and `ports` are shared.
    QtEventLoop wayLoop;
    UpdateWindowWidget wayWidget;
    ComPortDialog wayDialog;
    CNvFirmwareUpdaterDlg wayWindow(wayWidget, wayDialog, wayLoop, ports);
    wayWidget.Attach(wayWindow);
    wayWindow.OnInitDialog();
    bool sawWindow = false;
    // Posted before RunModal blocks, to act from inside the running window. sawWindow stays false
    // if the action ran before the window was shown, or never ran.
    wayLoop.Post([&]() {
      sawWindow = wayWidget.isVisible();
      way.act(wayWidget);
    });
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Ends a run that the action failed to end after 20 seconds, so the test fails on `hung`
    // rather than blocking.
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
      hung = true;
      wayWidget.EndDialog();
    });
    watchdog.start(20000);
    wayWidget.RunModal();
    EXPECT_FALSE(hung);
    EXPECT_TRUE(sawWindow);
    EXPECT_FALSE(wayWidget.isVisible());
    // The step timer went with the window.
    EXPECT_FALSE(wayLoop.KillTimer(CNvFirmwareUpdaterDlg::kStepTimerId));
  }
}

TEST_F(UpdateWindowWidgetTest, ControlsSitInsideTheWindowWithoutOverlapping) {
  Launch({});
  const std::vector<QWidget*> controls = {widget.logBox(),       widget.progressBar(),
                                          widget.addressLabel(), widget.startButton(),
                                          widget.quitButton(),   widget.menuButton()};
  // rect() starts at 0,0 in the window's own coordinates, and geometry() is relative to the
  // parent, so the two compare directly for direct children of the window.
  const QRect client = widget.rect();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    EXPECT_TRUE(client.contains(controls[i]->geometry()))
        << controls[i]->objectName().toStdString();
    // Starting at i + 1 compares each pair once: six controls make 15 pairs.
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " and "
          << controls[j]->objectName().toStdString();
    }
  }
  // The template's arrangement: log box and bar across the width, Quit, read-out, Start.
  EXPECT_EQ(widget.logBox()->width(), widget.progressBar()->width());
  EXPECT_LT(widget.quitButton()->x(), widget.addressLabel()->x());
  // QRect's right() is x + width - 1, so controls that merely touch still pass: a label at x 10
  // with width 20 ends at 29, and Start may begin at 30.
  EXPECT_LT(widget.addressLabel()->geometry().right(), widget.startButton()->x());
}

}  // namespace
}  // namespace tervane::qt
