// The fast pace (--fast) in virtual time: the exchanges of a data phase follow each other
// without waiting for the step timer, yet from the event loop, so that a Stop pressed in the
// middle of a phase is taken before the next exchange starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ethernet_rig.h"
#include "tests/updater/support/hid_rig.h"
#include "tests/updater/support/update_rig.h"
#include "updater/core/command_line.h"

namespace tervane {
namespace {

using test::ImageSpec;

// One update path, launched with --fast, with what the test needs to watch it.
struct PathUnderTest {
  platform::VirtualEventLoop* loop = nullptr;
  CNvFirmwareUpdaterDlg* window = nullptr;
  test::ScriptedWindowView* view = nullptr;
  // Requests of the data phases the unit has taken so far.
  std::function<std::size_t()> requestsTaken;
  // Keeps the rig alive.
  std::shared_ptr<void> rig;
};

void LaunchSerial(test::UpdateRig& rig, const ImageSpec& image) {
  rig.MatchUnitTo(image);
  const std::string path = rig.WriteImage(image);
  const char* argv[] = {"TervaneUpdate", "--fast", "COM3", path.c_str()};
  rig.window.ApplyLaunch(ParseCommandLine(4, argv));
  rig.window.OnInitDialog();
}

PathUnderTest Framed1310() {
  auto rig = std::make_shared<test::UpdateRig>();
  ImageSpec image;
  image.protocol = 1310;
  image.deviceId = 674;
  image.firmware = test::Pattern(0x0800, 2048);
  LaunchSerial(*rig, image);
  return {&rig->loop, &rig->window, &rig->view,
          [r = rig.get()] { return r->unit.receivedFrames().size(); }, rig};
}

PathUnderTest Upload485() {
  auto rig = std::make_shared<test::UpdateRig>();
  ImageSpec image;
  image.protocol = 485;
  for (int i = 0; i < 60; ++i) image.commands.push_back("SET P" + std::to_string(i) + "=1");
  LaunchSerial(*rig, image);
  return {&rig->loop, &rig->window, &rig->view,
          [r = rig.get()] { return r->unit.receivedLines().size(); }, rig};
}

PathUnderTest Hid8750() {
  auto rig = std::make_shared<test::HidRig>();
  rig->rig.fastPace = true;
  rig->PlugIn();
  rig->Launch(test::FullImage(0x1000, 0x17FF, 1));
  return {&rig->rig.loop, &rig->rig.window, &rig->rig.view,
          [r = rig.get()] { return r->hidUnit.received().size(); }, rig};
}

PathUnderTest Network180() {
  auto rig = std::make_shared<test::EthernetRig>();
  rig->fastPace = true;
  rig->AddUnit();
  rig->ChooseTarget(0);
  std::vector<std::uint8_t> file(4000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
  rig->Launch(file);
  return {&rig->loop, &rig->window, &rig->view,
          [r = rig.get()] { return static_cast<std::size_t>(r->units.front()->dataRequests()); },
          rig};
}

struct PathCase {
  const char* name;
  std::function<PathUnderTest()> launch;
};

class FastPaceTest : public ::testing::TestWithParam<PathCase> {};

// The operator clicks Stop while an exchange is under way (a few milliseconds into it, as the
// mouse does not wait for the unit): the click is queued with the loop and handled as soon as
// that exchange is over.
TEST_P(FastPaceTest, StopInTheMiddleOfTheDataPhaseIsTakenWithinOneExchange) {
  PathUnderTest path = GetParam().launch();
  platform::VirtualEventLoop& loop = *path.loop;
  CNvFirmwareUpdaterDlg& window = *path.window;

  ASSERT_TRUE(loop.RunUntil([&] { return path.view->progress >= 50; }, 10 * 60 * 1000))
      << "the data phase never got half way";
  ASSERT_EQ(path.view->quitCaption, CNvFirmwareUpdaterDlg::kStopText);

  std::optional<std::size_t> takenAtClick;
  loop.virtualClock().ScheduleAfter(3, [&] {
    takenAtClick = path.requestsTaken();
    loop.Post([&window] { window.OnQuit(); });
  });
  ASSERT_TRUE(loop.RunUntil([&] { return path.view->endDialogCalls > 0; }, 60 * 1000));
  ASSERT_TRUE(takenAtClick.has_value());
  EXPECT_LE(path.requestsTaken(), *takenAtClick + 1) << "exchanges went on after the Stop";
  EXPECT_LT(path.view->progress, 100) << "the Stop came only after the update";

  // The window ends as its Quit does: the port closed, the step timer stopped, nothing more
  // sent, and no completed update.
  EXPECT_EQ(path.view->endDialogCalls, 1);
  EXPECT_FALSE(window.serialPort.IsConfigured());
  EXPECT_FALSE(loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId));
  const std::size_t takenAtEnd = path.requestsTaken();
  loop.RunFor(2000);
  EXPECT_EQ(path.requestsTaken(), takenAtEnd);
  EXPECT_EQ(path.view->Log().find("Update Complete!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FastPaceTest,
    ::testing::Values(PathCase{"Framed1310", Framed1310}, PathCase{"Upload485", Upload485},
                      PathCase{"Hid8750", Hid8750}, PathCase{"Network180", Network180}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervane
