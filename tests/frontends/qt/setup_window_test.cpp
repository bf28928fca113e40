// The setup assistant's Qt window around the real window logic: the template's texts and
// geometry, the opening checks that close it, Start with its log, the ways out and the About
// box. The device library is the setup tests' fake; files are a temporary Wine prefix.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontends/qt/dialog_units.h"
#include "frontends/qt/qt_text.h"
#include "frontends/qt/about_dialog.h"
#include "frontends/qt/setup_window_widget.h"
#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/setup/support/setup_test_machine.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane::qt {
namespace {

using setup::CKorvelImveraQuelarUpdateDlg;

// One box as the window logic asked for it. Boxes written with two values have parented false,
// which is what a box raised before the window is on screen must show.
struct BoxCall {
  std::string text;
  std::string title;
  bool parented = false;
  bool operator==(const BoxCall&) const = default;
};

// Counts the times a widget is shown and painted.
class EventCounter : public QObject {
 public:
  // Watches through an event filter, so the widget needs no subclass. Qt removes the filter when
  // the counter is destroyed.
  explicit EventCounter(QObject* watched) { watched->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    if (event->type() == QEvent::Paint) ++paints;
    // False lets the event go on to the widget, which must still show and paint itself.
    return false;
  }
  int shows = 0;
  int paints = 0;
};

// A member rather than a call in the fixture's constructor: members are built before the
// constructor's body runs, and the widget already needs the application.
struct QtApp {
  QtApp() { test::EnsureQtApplication(); }
};

class SetupWindowTest : public ::testing::Test {
 protected:
  SetupWindowTest() {
    // Boxes are recorded and answered with OK at once, so none of them blocks a run. A test that
    // needs more from a box sets its own function over this one.
    widget.SetBoxFunction(
        [this](QWidget* parent, const std::string& text, const std::string& title, unsigned) {
          boxes.push_back({text, title, parent != nullptr});
          return kIdOk;
        });
  }

  // Builds the window logic on first use, which lets a test arrange the fakes beforehand. The
  // logic gets the widget through its constructor and the widget gets the logic through Attach, so
  // both links are in place before Run.
  CKorvelImveraQuelarUpdateDlg& Window() {
    if (!window) {
      window = std::make_unique<CKorvelImveraQuelarUpdateDlg>(widget, machine.Services());
      widget.Attach(*window);
    }
    return *window;
  }

  // Runs the window with `act` called once it is up; a run that never ends fails instead of
  // hanging.
  int RunWindow(std::function<void()> act = {}) {
    Window();
    if (act) {
      // Queued now, but it runs once the event loop of widget.Run() is turning.
      QTimer::singleShot(0, &widget, [this, act]() {
        // The platform exposes a shown window a moment later; only then does it paint.
        while (widget.isVisible() && !widget.windowHandle()->isExposed()) {
          // Sleeps until the next event instead of spinning, and handles it, so the expose event
          // can arrive. The loop also ends if the window closes meanwhile.
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The window may have closed during the wait; `act` is meant for an open one.
        if (widget.isVisible()) act();
      });
    }
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
      hung = true;
      // -1 is neither Accepted nor Rejected, so a test that compares the result fails as well.
      widget.done(-1);
    });
    watchdog.start(20000);
    const int result = widget.Run();
    EXPECT_FALSE(hung) << "the window did not end";
    return result;
  }

  // The text box gives its lines with \n between them, not the \r\n of the window's own log.
  std::string LogShown() const { return widget.logBox()->toPlainText().toStdString(); }

  // Has to stay the first member: members are built in the order they are declared, and the widget
  // below needs the application.
  QtApp app;
  test::SetupTestMachine machine;
  // Short names for parts of the machine, which must be declared before them.
  test::FakeLightSource& unit = machine.unit;
  test::FakeDeviceLibraries& libraries = machine.libraries;
  platform::FixedUserRights& rights = machine.rights;
  SetupWindowWidget widget;
  // Declared after the machine and the widget it is built from, so it is destroyed before them.
  std::unique_ptr<CKorvelImveraQuelarUpdateDlg> window;
  std::vector<BoxCall> boxes;
};

TEST_F(SetupWindowTest, OpensAsTheTemplateLaysItOut) {
  // An attached light source lets the opening checks pass; without it a box would come up instead
  // of the window.
  unit.q7b = true;
  EventCounter counter(&widget);
  // Turns the template's dialog units into pixels for the widget's own font, so the expected
  // geometry holds whatever font the test machine has.
  const DialogUnits du(widget.font());
  RunWindow([&]() {
    EXPECT_EQ(widget.focusWidget(), widget.exitButton());
    EXPECT_TRUE(widget.exitButton()->isDefault());
    EXPECT_EQ(widget.size(), du.Size(315, 186));
    EXPECT_EQ(widget.exitButton()->geometry(), du.Rect(258, 165, 50, 14));
    EXPECT_EQ(widget.cancelButton()->geometry(), du.Rect(7, 165, 50, 14));
    EXPECT_EQ(widget.startButton()->geometry(), du.Rect(258, 7, 50, 14));
    EXPECT_EQ(widget.logBox()->geometry(), du.Rect(7, 7, 245, 154));
    const std::vector<QWidget*> controls = {widget.logBox(), widget.startButton(),
                                            widget.exitButton(), widget.cancelButton(),
                                            widget.menuButton()};
    // Compares each pair once: five controls give ten pairs.
    for (std::size_t i = 0; i < controls.size(); ++i) {
      for (std::size_t j = i + 1; j < controls.size(); ++j) {
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << controls[i]->objectName().toStdString() << " and "
            << controls[j]->objectName().toStdString();
      }
    }
    // The sizing border: the log box takes the room, the buttons keep to their corners.
    widget.resize(widget.width() + 100, widget.height() + 60);
    // Moving just the right and bottom edges makes the box grow by 100 and 60 pixels. Start
    // follows the right edge, Cancel the bottom edge and Exit both.
    EXPECT_EQ(widget.logBox()->geometry(), du.Rect(7, 7, 245, 154).adjusted(0, 0, 100, 60));
    EXPECT_EQ(widget.startButton()->geometry(), du.Rect(258, 7, 50, 14).translated(100, 0));
    EXPECT_EQ(widget.exitButton()->geometry(), du.Rect(258, 165, 50, 14).translated(100, 60));
    EXPECT_EQ(widget.cancelButton()->geometry(), du.Rect(7, 165, 50, 14).translated(0, 60));
    widget.exitButton()->click();
  });
  // The window came up a single time, with no hiding and showing again while it opened.
  EXPECT_EQ(counter.shows, 1);
  EXPECT_TRUE(boxes.empty());

  EXPECT_EQ(widget.windowTitle(), "Quelar Update for Korvel Imvera");
  EXPECT_FALSE(widget.windowIcon().isNull());
  EXPECT_EQ(widget.startButton()->text(), "Start");
  EXPECT_EQ(widget.exitButton()->text(), "Exit");
  EXPECT_EQ(widget.cancelButton()->text(), "Cancel");
  // The template's size is also the lower limit, so the controls can spread apart but never be
  // pushed together.
  EXPECT_EQ(widget.minimumSize(), du.Size(315, 186));
  EXPECT_TRUE(widget.logBox()->isReadOnly());
  EXPECT_EQ(widget.logBox()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(widget.logBox()->lineWrapMode(), QPlainTextEdit::NoWrap);
  // Opening the window and leaving it without Start writes nothing to the log.
  EXPECT_EQ(LogShown(), "");
}

TEST_F(SetupWindowTest, AFailedOpeningCheckShowsItsBoxesAndTheWindowNeverOpens) {
  struct Case {
    const char* name;
    std::uint32_t loadError;
    bool administrator;
    bool unitAttached;
    std::vector<BoxCall> boxes;
  };
  const BoxCall libraryMissing{"QvLEDUtil.dll Module not Found!",
                               "QvLEDUtil.DLL Module load failure"};
  const BoxCall placeLibrary{
      "Unable to locate QvLEDUtil.dll, place file in the directory with this application and "
      "restart!",
      "Error"};
  const BoxCall notAdministrator{"You must run this application with Administrator Privileges!",
                                 "Error"};
  const BoxCall noUnit{"An Quelar Q7B or Q7A must be connected for this process!", "Error"};
  // A missing library does not end the checks: the administrator box still follows, three boxes in
  // all. In the second row the unit is attached and the library loads, so the rights alone keep
  // the window closed.
  const std::vector<Case> cases = {
      {"library missing, not an administrator",
       platform::kErrorModuleNotFound,
       false,
       true,
       {libraryMissing, placeLibrary, notAdministrator}},
      {"not an administrator", 0, false, true, {notAdministrator}},
      {"no light source", 0, true, false, {noUnit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own light source, libraries, rights and widget, so no calls or boxes carry
    // over from the case before.
    test::FakeLightSource caseUnit;
    caseUnit.q7b = c.unitAttached;
    test::FakeDeviceLibraries caseLibraries{caseUnit};
    caseLibraries.loadError = c.loadError;
    platform::FixedUserRights caseRights{c.administrator};
    SetupWindowWidget caseWidget;
    std::vector<BoxCall> caseBoxes;
    caseWidget.SetBoxFunction(
        [&](QWidget* parent, const std::string& text, const std::string& title, unsigned) {
          caseBoxes.push_back({text, title, parent != nullptr});
          return kIdOk;
        });
    setup::SetupServices services = machine.Services();
    // Takes the fixture's services except for the libraries and the user rights, which are the
    // case's own.
    CKorvelImveraQuelarUpdateDlg caseWindow(
        caseWidget, setup::SetupServices{services.files, services.registry, services.processes,
                                         caseLibraries, caseRights, services.xml, services.clock,
                                         services.programFolder, services.updaterName});
    caseWidget.Attach(caseWindow);
    EventCounter counter(&caseWidget);

    // Run has to come back by itself with Rejected. No Show event may be seen on the way, so a
    // window that flashed up briefly would fail too.
    EXPECT_EQ(caseWidget.Run(), QDialog::Rejected);
    EXPECT_EQ(counter.shows, 0);
    // Boxes of a window that is not on screen stand alone.
    EXPECT_EQ(caseBoxes, c.boxes);
    if (c.loadError != 0) {
      // With the library not loaded, nothing may have reached the light source.
      EXPECT_TRUE(caseUnit.calls.empty());
    }
  }
}

TEST_F(SetupWindowTest, StartRunsTheSequenceAndTheLogBoxShowsEveryLineAtOnce) {
  unit.q7b = true;
  unit.reply = "12\r";
  // A scrolling text box paints on its viewport, so that is the widget to watch.
  EventCounter logPaints(widget.logBox()->viewport());
  // What the log box showed and how often it was painted when the run's final box came up:
  // the run never returned to the event loop in between.
  std::vector<std::string> logAtBoxes;
  std::vector<int> paintsAtBoxes;
  // Replaces the fixture's function to take a snapshot of the log and the paint count at the
  // moment the box comes up.
  widget.SetBoxFunction(
      [&](QWidget* parent, const std::string& text, const std::string& title, unsigned) {
        boxes.push_back({text, title, parent != nullptr});
        logAtBoxes.push_back(LogShown());
        paintsAtBoxes.push_back(logPaints.paints);
        return kIdOk;
      });
  const auto shownLog = [this]() {
    QString shown = DisplayText(Window().Log());
    // Brings the window's log into the form the text box returns. For example "a\r\nb\r\n" becomes
    // "a\nb\n" and, with the last break cut, "a\nb".
    shown.chop(1);  // the last line end
    return shown.toStdString();
  };
  int paintsBefore = 0;
  std::string firstRun;
  RunWindow([&]() {
    // The opening has already painted the box, so the run's own painting is counted from here.
    paintsBefore = logPaints.paints;
    // click() returns when the whole sequence is over, its final box included, so the log read
    // next is that of a finished run.
    widget.startButton()->click();
    firstRun = shownLog();
    // Start again: the log starts anew.
    widget.startButton()->click();
    widget.exitButton()->click();
  });

  EXPECT_NE(firstRun.find("Quelar Q7B Software Requires Updating\n"), std::string::npos);
  // One box for each of the two runs.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Process Completed");
  EXPECT_TRUE(boxes[0].parented);
  EXPECT_EQ(logAtBoxes[0], firstRun);
  // More paints than before Start, though the event loop had no turn: the log was painted during
  // the run itself, not afterwards.
  EXPECT_GT(paintsAtBoxes[0], paintsBefore);
  EXPECT_EQ(LogShown(), shownLog());
  EXPECT_EQ(LogShown().find("Checking for Necessary"), 0u);
  // The opening line stands at position 0 and nowhere later, so the second run replaced the first
  // one's log instead of adding to it.
  EXPECT_EQ(LogShown().find("Checking for Necessary", 1), std::string::npos);
  ASSERT_FALSE(machine.runner.runs.empty());
  // The updater is started from the program folder, by its full path.
  EXPECT_EQ(machine.runner.runs[0].program, machine.program + "/TervaneUpdate");
}

TEST_F(SetupWindowTest, TheLogBoxIsScrolledToItsLastLine) {
  unit.q7b = true;
  RunWindow([&]() {
    std::string log;
    for (int line = 1; line <= 40; ++line) {
      log += "Searching for Imvera Installations on " + std::to_string(line) + "\r\n";
      // ShowLog takes the whole log each time, not just the new line, so the scroll position has
      // to survive the text being replaced.
      widget.ShowLog(log);
      QScrollBar* bar = widget.logBox()->verticalScrollBar();
      ASSERT_EQ(bar->value(), bar->maximum()) << "after line " << line;
    }
    // Shows that 40 lines overflow the box. Otherwise value and maximum would both be 0 and the
    // check above would prove nothing.
    EXPECT_GT(widget.logBox()->verticalScrollBar()->maximum(), 0);
    // The cursor marks the last line, and its centre has to lie in the visible part.
    const QRect lastLine = widget.logBox()->cursorRect();
    EXPECT_TRUE(widget.logBox()->viewport()->rect().contains(lastLine.center()));
    widget.exitButton()->click();
  });
}

TEST_F(SetupWindowTest, ExitCancelEnterEscapeAndTheCloseBoxEndTheWindow) {
  struct Way {
    const char* name;
    std::function<void(SetupWindowWidget&)> act;
    int result;
  };
  // Delivers the key straight to the widget and returns once it is handled, so the key does not
  // depend on the window system.
  const auto press = [](QWidget* target, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
  };
  // Both Enter keys must press the default button, Exit, even when the log box has the focus. Exit
  // gives Accepted; the other ways out give Rejected.
  const std::vector<Way> ways = {
      {"Exit", [](SetupWindowWidget& w) { w.exitButton()->click(); }, QDialog::Accepted},
      {"Enter", [&](SetupWindowWidget& w) { press(w.focusWidget(), Qt::Key_Return); },
       QDialog::Accepted},
      {"Enter in the log box",
       [&](SetupWindowWidget& w) {
         w.logBox()->setFocus();
         press(w.logBox(), Qt::Key_Enter);
       },
       QDialog::Accepted},
      {"Cancel", [](SetupWindowWidget& w) { w.cancelButton()->click(); }, QDialog::Rejected},
      {"Escape", [&](SetupWindowWidget& w) { press(&w, Qt::Key_Escape); }, QDialog::Rejected},
      {"close box", [](SetupWindowWidget& w) { w.close(); }, QDialog::Rejected},
  };
  unit.q7b = true;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // A dialog that has ended is not used again: each way gets a new widget and new window logic
    // over the same machine.
    SetupWindowWidget wayWidget;
    CKorvelImveraQuelarUpdateDlg wayWindow(wayWidget, machine.Services());
    wayWidget.Attach(wayWindow);
    QTimer::singleShot(0, &wayWidget, [&]() { way.act(wayWidget); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() { wayWidget.done(-1); });
    watchdog.start(20000);
    EXPECT_EQ(wayWidget.Run(), way.result);
    EXPECT_FALSE(wayWidget.isVisible());
    // No program may have been started, which would be the sign that Enter had reached Start
    // instead of Exit.
    EXPECT_TRUE(machine.runner.runs.empty()) << "Start was pressed";
  }
}

TEST_F(SetupWindowTest, ACloseRequestedWhileOpenEndsTheWindowAfterTheHandler) {
  unit.q7b = true;
  bool visibleAfterRequest = false;
  const int result = RunWindow([&]() {
    // The request only marks the end. The window must still be visible when the call returns,
    // since the handler that made it may go on using the window.
    widget.RequestClose();
    visibleAfterRequest = widget.isVisible();
  });
  EXPECT_TRUE(visibleAfterRequest);
  // The watchdog would have given -1, so Rejected shows that the request itself ended the run.
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST_F(SetupWindowTest, TheMenuOpensTheAboutBoxWithItsTexts) {
  unit.q7b = true;
  std::vector<QString> items;
  for (QAction* action : widget.windowMenu()->actions()) items.push_back(action->text());
  EXPECT_EQ(items, std::vector<QString>{"&About Korvel-Imvera-Quelar-Update..."});
  EXPECT_EQ(widget.menuButton()->menu(), widget.windowMenu());

  QWidget* aboutOwner = nullptr;
  // Stands in for the modal About box, which would hold up the run until someone closed it, and
  // keeps the owner it was given.
  widget.SetAboutRunner([&](QWidget* owner) { aboutOwner = owner; });
  RunWindow([&]() {
    widget.windowMenu()->actions().at(0)->trigger();
    widget.exitButton()->click();
  });
  EXPECT_EQ(aboutOwner, &widget);

  // Built directly and never shown; its texts and geometry are already set after construction.
  AboutDialog about(kSetupAboutBox);
  EXPECT_EQ(about.windowTitle(), "About Korvel-Imvera-Quelar-Update");
  EXPECT_EQ(about.versionLabel()->text(), "Korvel-Imvera-Quelar-Update, Version 1.0");
  EXPECT_EQ(about.noticeLabel()->text(), CKorvelImveraQuelarUpdateDlg::kAboutNotice);
  EXPECT_TRUE(about.okButton()->isDefault());
  EXPECT_FALSE(about.iconLabel()->pixmap().isNull());
  const DialogUnits du(about.font());
  // The width may grow beyond the template's 170 units to fit the texts, while the height stays at
  // exactly 62.
  EXPECT_GE(about.width(), du.X(170));
  EXPECT_EQ(about.height(), du.Y(62));
  // No text is cut, and OK stays inside the box below the texts.
  for (QLabel* label : {about.versionLabel(), about.noticeLabel()}) {
    // A label narrower than its size hint would cut its text.
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_TRUE(about.rect().contains(label->geometry()));
  }
  EXPECT_TRUE(about.rect().contains(about.okButton()->geometry()));
  EXPECT_GT(about.okButton()->y(), about.noticeLabel()->geometry().bottom());
}

// The program as started: its window opens only with a light source attached, through the
// device library beside it. Each window and box closes itself through the screenshot mode.
TEST(KorvelImveraQuelarUpdateProgram, OpensItsWindowOnlyWithALightSourceAttached) {
  const QString program =
      QStringLiteral(TERVANE_BINARY_DIR "/frontends/qt/Korvel-Imvera-Quelar-Update");
  const std::string simulator = TERVANE_BINARY_DIR "/sim/tervane-sim";
  if (!QFileInfo::exists(program)) GTEST_SKIP() << "Korvel-Imvera-Quelar-Update is not built";
  test::EnsureQtApplication();
  test::TempFolder folder;
  // mkdir makes one level at a time, so "prefix" has to come before "prefix/dosdevices".
  // "no-ports" stays empty and serves as a machine without a light source.
  for (const char* name : {"prefix", "prefix/dosdevices", "light", "no-ports"}) {
    ASSERT_EQ(mkdir(folder.Path(name).c_str(), 0755), 0);
  }
  test::BackgroundProcess light(
      {simulator, "--light", "Q7B", "--com", "3", "--com-dir", folder.Path("light")});
  // The simulator's first line shows that it is up. Waiting for it keeps the program from looking
  // for the port too early.
  ASSERT_FALSE(light.FirstLine(10000).empty()) << "tervane-sim --light did not start";

  // The prefix belongs to the user running the test, who administers it; given to another
  // user (as root only), the administrator box comes first, the window never opens, and stderr
  // says whose prefix it is.
  struct Case {
    const char* name;
    const char* ports;
    // The expected screenshots in name order, which tell whether the window or a box came up.
    std::vector<QString> windows;
    bool othersPrefix = false;
  };
  std::vector<Case> cases = {
      {"a Q7B on COM3", "light", {"setup_window.png"}},
      {"no light source", "no-ports", {"message_box.png"}},
  };
  // Changing a folder's owner takes root, so the case is left out for other users. It has to be
  // the last one, because the prefix is not given back and later cases would be refused too.
  if (geteuid() == 0) {
    cases.push_back({"another user's prefix", "light", {"message_box.png"}, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases use the "light" ports, so the suffix keeps their screenshots apart: "shots-light"
    // and "shots-light-refused". In a shared folder the first case's setup_window.png would count
    // for the other.
    const QString shots = QString::fromStdString(
        folder.Path(std::string("shots-") + c.ports + (c.othersPrefix ? "-refused" : "")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the program run without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TERVANE_SCREENSHOT_DIR", shots);
    environment.insert("WINEPREFIX", QString::fromStdString(folder.Path("prefix")));
    environment.insert("TERVANE_COM_DIR", QString::fromStdString(folder.Path(c.ports)));
    if (c.othersPrefix) {
      ASSERT_EQ(chown(folder.Path("prefix").c_str(), 65534, 65534), 0);
    }
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(QString::fromStdString(folder.path()));
    run.start(program, {});
    ASSERT_TRUE(run.waitForFinished(60000)) << "Korvel-Imvera-Quelar-Update did not end";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    // Being turned away by an opening check is an ordinary end as well, with exit code 0.
    EXPECT_EQ(run.exitCode(), 0);
    std::vector<QString> windows;
    for (const QString& file : QDir(shots).entryList({"*.png"}, QDir::Files, QDir::Name)) {
      windows.push_back(file);
    }
    EXPECT_EQ(windows, c.windows);
    const std::string errors = run.readAllStandardError().toStdString();
    // Stops before the owner, so the check does not depend on how the user is named.
    const std::string explanation =
        "Korvel-Imvera-Quelar-Update: The Wine prefix " + folder.Path("prefix") + " belongs to ";
    // Checks both directions: the explanation must appear for another user's prefix and must be
    // absent in the other cases.
    EXPECT_EQ(errors.find(explanation) != std::string::npos, c.othersPrefix) << errors;
  }
  // Opening reads the prefix, never writes it.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.Path("prefix/system.reg"))));
}

}  // namespace
}  // namespace tervane::qt
