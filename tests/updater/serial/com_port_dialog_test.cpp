/*
 * Exercises the serial port list and the port selection dialog without a real window or real
 * ports. A fake port map feeds the refresh functions, which update a PortList and, through the
 * dialog, the items of a scripted combo box. Clicks on the dialog only record an outcome and an
 * index, except for the close box, which ends the modal run itself. For the other outcomes, a tick
 * that runs while the dialog is open reads the outcome and calls CloseWithOutcome. The scripted
 * view makes this possible by running a test's callback inside RunModal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/virtual/virtual_clock.h"
#include "support/fake_serial.h"
#include "updater/core/message_view.h"
#include "updater/serial/com_port_list.h"
#include "updater/serial/comport_dlg.h"

namespace tervane {
namespace {

// A combo box that behaves like the real one: the selection follows its item when items are
// inserted or deleted before it, and is lost when its item is deleted.
class ScriptedDialogView : public ComPortDialogView {
 public:
  int ItemCount() override { return static_cast<int>(items.size()); }
  // `items` and `paths` change together, so an index means the same port in both. With nothing
  // selected, `selection` is -1 and below any valid index, so it stays -1.
  void InsertItem(int index, const std::string& text, const std::string& devicePath) override {
    ++inserts;
    items.insert(items.begin() + index, text);
    paths.insert(paths.begin() + index, devicePath);
    if (selection >= index) ++selection;
  }
  void DeleteItem(int index) override {
    ++deletes;
    items.erase(items.begin() + index);
    paths.erase(paths.begin() + index);
    // With COM4 and COM9 listed and COM9 selected, deleting index 0 moves the selection from 1 to
    // 0; deleting index 1 leaves -1.
    if (selection == index) {
      selection = -1;
    } else if (selection > index) {
      --selection;
    }
  }
  int CurrentSelection() override { return selection; }
  void ClearEditText() override { ++clears; }
  void AddSystemMenuEntry(const std::string& text, unsigned command) override {
    menu.push_back({text, command});
  }
  bool IsEscapeKeyDown() override { return escapeDown; }
  // Runs the script synchronously in place of a message loop and returns the result of the last
  // EndModal. `endResult` is not reset here, so a script that never ends the dialog returns the
  // value left from before.
  int RunModal() override {
    running = true;
    if (duringRun) duringRun();
    return endResult;
  }
  // Only marks the run as over; the rest of `duringRun` still executes. Each call is recorded in
  // `ends`, so ending the dialog twice would show.
  void EndModal(int result) override {
    endResult = result;
    ends.push_back(result);
    running = false;
  }

  std::vector<std::string> items;
  std::vector<std::string> paths;
  int selection = -1;
  bool escapeDown = false;
  int inserts = 0;
  int deletes = 0;
  int clears = 0;
  std::vector<std::pair<std::string, unsigned>> menu;
  std::function<void()> duringRun;
  bool running = false;
  int endResult = 0;
  std::vector<int> ends;
};

class PortListTest : public ::testing::Test {
 protected:
  void Present(std::initializer_list<int> numbers) {
    ports_.present.clear();
    for (int n : numbers) ports_.present.push_back({n, "/dev/pts/" + std::to_string(n)});
  }
  void Tick() { RefreshPortList(ports_, list_, dialog_); }
  // `numbers` has a fixed size and only its first `count` entries are ports, so the comparison
  // stops there.
  std::vector<int> ListNumbers() const {
    return std::vector<int>(list_.numbers.begin(), list_.numbers.begin() + list_.count);
  }

  // `clock_` and `view_` must be declared before `ports_` and `dialog_`, which are built from
  // them, because members are constructed in declaration order.
  platform::VirtualClock clock_;
  test::FakeSerialPorts ports_{clock_};
  PortList list_;
  ScriptedDialogView view_;
  CComportDlg dialog_{view_};
};

TEST_F(PortListTest, PortsPluggedInAndRemovedShowUpWithinATick) {
  Present({3});
  Tick();
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM3"}));
  EXPECT_EQ(view_.paths, (std::vector<std::string>{"/dev/pts/3"}));

  Present({3, 5, 7});
  Tick();
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM3", "COM5", "COM7"}));
  EXPECT_EQ(ListNumbers(), (std::vector<int>{3, 5, 7}));

  // Removing COM5 moves COM7 up, in the box and in the list alike.
  Present({3, 7});
  Tick();
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM3", "COM7"}));
  EXPECT_EQ(ListNumbers(), (std::vector<int>{3, 7}));
  // The slot vacated by the shift is zeroed: {3, 5, 7} becomes {3, 7, 0}.
  EXPECT_EQ(list_.numbers[2], 0);

  Present({});
  Tick();
  EXPECT_TRUE(view_.items.empty());
  EXPECT_EQ(list_.count, 0);
}

// The tick runs over and over while the operator is choosing, so an unchanged port set must cause
// no insert and no delete; either could disturb the selection.
TEST_F(PortListTest, AnUnchangedSetKeepsTheSelection) {
  Present({4, 9});
  Tick();
  view_.selection = 1;
  const int inserts = view_.inserts;
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(view_.inserts, inserts);
  EXPECT_EQ(view_.deletes, 0);
  EXPECT_EQ(view_.selection, 1);
  view_.selection = -1;

  // A change rebuilds the box; the operator picks again from the new list.
  view_.selection = 0;
  Present({9});
  Tick();
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM9"}));
  EXPECT_EQ(view_.selection, -1);
}

TEST_F(PortListTest, AnEmptyComboIsFilledEvenWhenTheListIsUnchanged) {
  Present({2, 6});
  // CachePortList fills the list without touching the dialog, which leaves the box empty beside a
  // list that already matches the ports. Comparing port sets alone would then never fill it.
  ASSERT_EQ(CachePortList(ports_, list_), 2);
  // The dialog opens with an empty box while the window's list already matches.
  Tick();
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM2", "COM6"}));

  Present({});
  Tick();
  const int inserts = view_.inserts;
  Present({2});
  Tick();
  EXPECT_EQ(view_.inserts, inserts + 1);
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM2"}));
}

TEST_F(PortListTest, AMovedPortRefreshesThePathShown) {
  Present({5});
  Tick();
  // The number stays 5 and only the path differs, so a refresh that compared numbers alone would
  // keep showing the old path.
  ports_.present[0].devicePath = "/dev/ttyUSB1";
  Tick();
  EXPECT_EQ(view_.paths, (std::vector<std::string>{"/dev/ttyUSB1"}));
}

// A map that cannot be read is not the same as a map without ports: both refresh functions keep
// the list, so a passing failure does not empty the box or lose the selection. CachePortList does
// clear it.
TEST_F(PortListTest, AnUnreadableMapChangesNothing) {
  Present({1, 2});
  Tick();
  view_.selection = 0;
  ports_.mapReadable = false;
  Tick();
  RefreshPortCache(ports_, list_);
  EXPECT_EQ(view_.items, (std::vector<std::string>{"COM1", "COM2"}));
  EXPECT_EQ(ListNumbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(view_.selection, 0);

  // At Start it means no port at all.
  EXPECT_EQ(CachePortList(ports_, list_), 0);
  EXPECT_EQ(list_.count, 0);
  std::array<std::int8_t, kMaxListedPorts> numbers{};
  std::int8_t count = 5;
  // The return value 0 reports the failure, and `count` is set to 0 as well, so the earlier 5 does
  // not survive as a stale length.
  EXPECT_EQ(EnumerateComPorts(ports_, numbers, count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(PortListTest, ListsTwentyPortsAtMostAndOnlyThoseThatFitASignedByte) {
  // The unusable numbers come first to show that they take up no slot: 1 to 20 still fill the
  // list, and 21 to 25 are dropped. 128 is the first value too high for a signed byte.
  ports_.present = {{0, "zero"}, {200, "too high"}, {128, "too high"}, {-3, "negative"}};
  for (int n = 1; n <= 25; ++n) ports_.present.push_back({n, "p"});
  std::array<std::int8_t, kMaxListedPorts> numbers{};
  std::int8_t count = 0;
  EXPECT_EQ(EnumerateComPorts(ports_, numbers, count), 1);
  ASSERT_EQ(count, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(numbers[i], i + 1);

  // 127 is the largest number that fits. The count falls from 20 to 1, so each call starts the
  // list afresh.
  ports_.present = {{127, "p"}};
  EXPECT_EQ(EnumerateComPorts(ports_, numbers, count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(numbers[0], 127);
}

TEST_F(PortListTest, CacheAndRefreshReplaceTheWholeList) {
  Present({8, 1});
  EXPECT_EQ(CachePortList(ports_, list_), 2);
  EXPECT_EQ(ListNumbers(), (std::vector<int>{8, 1}));  // the map's order
  Present({});
  EXPECT_EQ(CachePortList(ports_, list_), 0);
  Present({4});
  RefreshPortCache(ports_, list_);
  EXPECT_EQ(ListNumbers(), (std::vector<int>{4}));
  EXPECT_EQ(list_.devicePaths[0], "/dev/pts/4");
  EXPECT_EQ(list_.chosenPort, -1);
}

class ComportDlgTest : public ::testing::Test {
 protected:
  ScriptedDialogView view_;
  CComportDlg dialog_{view_};
};

TEST_F(ComportDlgTest, InitStartsPending) {
  // Starts from an outcome other than kPending, so that the check below proves the reset.
  dialog_.set_outcome(CComportDlg::kTryLater);
  EXPECT_EQ(dialog_.OnInitDialog(), 1);
  EXPECT_EQ(dialog_.outcome(), CComportDlg::kPending);
  EXPECT_EQ(dialog_.selectedIndex(), -1);
  EXPECT_EQ(view_.clears, 1);
  ASSERT_EQ(view_.menu.size(), 1u);
  EXPECT_EQ(view_.menu[0].first, "&About Tervane Firmware Updater...");
  EXPECT_EQ(view_.menu[0].second, 16u);
}

// The steps share one dialog and run in order, so each starts from the state the last one left:
// Escape keeps outcome 4, and Try-Later keeps index 2 from the Enter before it. The outcomes are 1
// for a chosen port, 2 for try later, 3 for cancelled and 4 for nothing selected.
TEST_F(ComportDlgTest, ClicksSetTheOutcome) {
  struct Step {
    const char* what;
    std::function<void(CComportDlg&, ScriptedDialogView&)> act;
    std::uint8_t outcome;
    int selectedIndex;
    bool open;
  };
  const std::vector<Step> steps = {
      {"Connect, nothing selected", [](auto& d, auto&) { d.OnConnect(); }, 4, -1, true},
      {"Connect again, still nothing", [](auto& d, auto&) { d.OnConnect(); }, 4, -1, true},
      {"Escape",
       [](auto& d, auto& v) {
         // Escape and the close box both arrive at OnCancel, and the key state is what separates
         // them. It is released again afterwards, or the close box step at the end would be
         // ignored too.
         v.escapeDown = true;
         d.OnCancel();
         v.escapeDown = false;
       },
       4, -1, true},
      {"Enter with nothing selected", [](auto& d, auto&) { d.OnOK(); }, 4, -1, true},
      {"Enter with COM9 selected",
       [](auto& d, auto& v) {
         v.selection = 2;
         d.OnOK();
       },
       1, 2, true},
      {"Try-Later", [](auto& d, auto&) { d.OnTryLater(); }, 2, 2, true},
      {"Connect with COM4 selected",
       [](auto& d, auto& v) {
         v.selection = 1;
         d.OnConnect();
       },
       1, 1, true},
      {"close box", [](auto& d, auto&) { d.OnCancel(); }, 3, 1, false},
  };
  view_.items = {"COM1", "COM4", "COM9"};
  view_.duringRun = [&] {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.act(dialog_, view_);
      EXPECT_EQ(dialog_.outcome(), step.outcome);
      EXPECT_EQ(dialog_.selectedIndex(), step.selectedIndex);
      EXPECT_EQ(view_.running, step.open);
    }
  };
  EXPECT_EQ(dialog_.DoModal(), kIdCancel);
  EXPECT_EQ(view_.ends, (std::vector<int>{kIdCancel}));

  // The sequencer's CloseWithOutcome after the close box finds the dialog over already.
  dialog_.CloseWithOutcome();
  EXPECT_EQ(view_.ends.size(), 1u);
}

// Try-later and cancelled end with kIdCancel, everything else with kIdOk, even when no port was
// chosen. A caller therefore has to read the outcome and not rely on the modal result.
TEST_F(ComportDlgTest, CloseWithOutcomeEndsWithOkOrCancel) {
  struct Case {
    std::uint8_t outcome;
    int result;
  };
  const Case cases[] = {
      {CComportDlg::kPortChosen, kIdOk},    {CComportDlg::kTryLater, kIdCancel},
      {CComportDlg::kCancelled, kIdCancel}, {CComportDlg::kNothingSelected, kIdOk},
      {CComportDlg::kPending, kIdOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    view_.duringRun = [&] {
      dialog_.set_outcome(c.outcome);
      dialog_.CloseWithOutcome();
      EXPECT_FALSE(view_.running);
    };
    EXPECT_EQ(dialog_.DoModal(), c.result);
    EXPECT_FALSE(dialog_.isRunning());
  }
}

TEST_F(ComportDlgTest, ASequencerDrivesTheDialogFromItsTicks) {
  // What the serial sequencer's selection step does on each tick inside the modal run.
  platform::VirtualClock clock;
  test::FakeSerialPorts ports(clock);
  PortList list;
  ports.present = {{3, "/dev/ttyUSB0"}};
  ASSERT_EQ(CachePortList(ports, list), 1);
  int ticks = 0;
  // The click only records the choice; the next tick turns the index into a port number and closes
  // the dialog. Here COM5 arrives in the second tick at index 1, Connect records 1, and the third
  // tick reads numbers[1] = 5.
  auto tick = [&] {
    ++ticks;
    RefreshPortList(ports, list, dialog_);
    if (dialog_.outcome() == CComportDlg::kPortChosen) {
      list.chosenPort = list.numbers[dialog_.selectedIndex()];
      dialog_.CloseWithOutcome();
    }
  };
  view_.duringRun = [&] {
    tick();
    ports.present.push_back({5, "/dev/ttyUSB1"});
    tick();
    view_.selection = 1;
    dialog_.OnConnect();
    tick();
    EXPECT_FALSE(view_.running);
  };
  EXPECT_EQ(dialog_.DoModal(), kIdOk);
  EXPECT_EQ(list.chosenPort, 5);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace tervane
