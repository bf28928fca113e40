/*
 * Checks how a HID bootloader is found, followed and opened, on a virtual bus in virtual time.
 * Initialising the discovery binds the bus, registers for device changes and runs a first search;
 * later a notification or a direct call searches again, and opening uses the path that a search
 * left behind. The results meet in one HidBootDevice, so the tests read its fields as well as the
 * return values. A device added or removed on the bus takes effect only once the event loop has
 * run past its time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_hid.h"
#include "platform/virtual/virtual_serial.h"
#include "tests/support/scripted_window_view.h"
#include "updater/hid/hid_boot_device.h"
#include "updater/window/update_window.h"

namespace tervane {
namespace {

using platform::HidDeviceEvent;
using platform::HidInterface;
using test::ScriptedMessageView;

constexpr char kBootloaderId[] = "HID\\VID_04D8&PID_003C";
constexpr char kBootloaderPath[] = "virtual:hid0";
constexpr char kDetected[] = "HID-USB device (bootloader) detected\r\n";

// The HID path as the window will own it: its initialisation is the discovery's.
class DiscoveryOnlyPath final : public UpdatePath {
 public:
  DiscoveryOnlyPath(HidDiscovery& discovery, CNvFirmwareUpdaterDlg& window)
      : discovery_(discovery), window_(window) {}
  // Start and Tick do nothing, so whatever the window shows or logs in these tests comes from its
  // own initialisation or from the discovery.
  bool Initialise() override { return discovery_.Initialise(window_); }
  void Start() override {}
  void Tick() override {}

 private:
  HidDiscovery& discovery_;
  CNvFirmwareUpdaterDlg& window_;
};

// The order of the members matters: the loop needs the clock, the bus needs the loop, the window
// needs the views, the loop and the ports, and device_ refers into discovery_.
class HidDiscoveryTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock_;
  platform::VirtualEventLoop loop_{clock_};
  platform::VirtualHidBus bus_{loop_};
  test::ScriptedWindowView view_;
  test::ScriptedPortDialogView portDialog_{loop_};
  platform::VirtualSerialPorts ports_{clock_};
  CNvFirmwareUpdaterDlg window_{view_, portDialog_, loop_, ports_};
  HidDiscovery discovery_{&bus_};
  HidBootDevice& device_ = discovery_.device();

  // Devices that are present from the start.
  void Present(const std::vector<HidInterface>& interfaces) {
    for (const HidInterface& interface : interfaces) {
      bus_.AddDeviceAt(0, interface.hardwareId, interface.path, nullptr, interface.usbPort);
    }
    // Adding a device only schedules it, so the loop has to run for a moment before a search can
    // see it.
    loop_.RunFor(1);
  }
  void InitialiseWindow(platform::HidBus* bus) {
    window_.SetHidPath(std::make_unique<DiscoveryOnlyPath>(discovery_, window_));
    // The bus, or null for none, must be in place before OnInitDialog, which runs the path's
    // initialisation and with it the first search.
    device_.bus = bus;
    window_.OnInitDialog();
  }
};

struct SearchCase {
  const char* name;
  std::vector<HidInterface> present;
  int found;
  std::string path;  // devicePath afterwards
  // Follows found unless a case says otherwise, and so has to be declared after it. The two differ
  // when bootloaders are present but none is picked: found is 0 while count is 2.
  int count = found;  // every bootloader present
  std::string wantedPort = {};  // --hid
  std::string comUsbPort = {};  // the USB port of the COM port the update began on
};

class SearchTest : public HidDiscoveryTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTest, CountsEveryBootloaderAndPicksTheOperatorsOne) {
  Present(GetParam().present);
  // Without a bound bus a search finds nothing, and the cases that expect no match would pass for
  // the wrong reason.
  ASSERT_TRUE(BindSetupApi(device_));
  device_.wantedPort = GetParam().wantedPort;
  device_.comUsbPort = GetParam().comUsbPort;

  EXPECT_EQ(FindHidBootloader(device_), GetParam().found);
  EXPECT_EQ(device_.deviceCount, GetParam().count);
  EXPECT_EQ(device_.picked, GetParam().found == 1);
  EXPECT_EQ(device_.attached, static_cast<std::uint32_t>(GetParam().found));
  EXPECT_EQ(device_.devicePath, GetParam().path);
}

// A port named by the option decides first, then the COM port's USB port, and it must match
// exactly one bootloader. With bootloaders on 1-1.2 and 1-1.3 and a COM port on 1-1.3, the second
// is taken; if both sit on 1-1.2, neither is.
INSTANTIATE_TEST_SUITE_P(
    Listings, SearchTest,
    ::testing::Values(
        SearchCase{"LowerCaseUsbIdWithRevision",
                   {{"HID\\VID_046D&PID_C52B", "virtual:mouse"},
                    {"usb\\vid_04d8&pid_003c&rev_0002", kBootloaderPath}},
                   1,
                   kBootloaderPath},
        SearchCase{"SameVendorOtherProduct", {{"HID\\VID_04D8&PID_003D", "virtual:other"}}, 0, ""},
        // Two, and nothing tells which is the operator's: neither (box 12).
        SearchCase{"TwoBootloadersNeitherPicked",
                   {{kBootloaderId, "virtual:first"}, {kBootloaderId, "virtual:second"}},
                   0,
                   "",
                   2},
        SearchCase{"TwoBootloadersTheComPortsOne",
                   {{kBootloaderId, "virtual:first", "1-1.2"},
                    {kBootloaderId, "virtual:second", "1-1.3"}},
                   1,
                   "virtual:second",
                   2,
                   "",
                   "1-1.3"},
        SearchCase{"TwoBootloadersOnTheComPortsPortNeitherPicked",
                   {{kBootloaderId, "virtual:first", "1-1.2"},
                    {kBootloaderId, "virtual:second", "1-1.2"}},
                   0,
                   "",
                   2,
                   "",
                   "1-1.2"},
        SearchCase{"TwoBootloadersComPortOnAnotherPort",
                   {{kBootloaderId, "virtual:first", "1-1.2"},
                    {kBootloaderId, "virtual:second", "1-1.3"}},
                   0,
                   "",
                   2,
                   "",
                   "1-4"},
        SearchCase{"HidOptionWinsOverTheComPort",
                   {{kBootloaderId, "virtual:first", "1-1.2"},
                    {kBootloaderId, "virtual:second", "1-1.3"}},
                   1,
                   "virtual:first",
                   2,
                   "1-1.2",
                   "1-1.3"},
        // --hid names a port: the one bootloader elsewhere is not taken.
        SearchCase{"HidOptionOnAPortWithoutOne",
                   {{kBootloaderId, "virtual:first", "1-1.2"}},
                   0,
                   "",
                   1,
                   "2-1"},
        SearchCase{"NoDevices", {}, 0, ""}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST_F(HidDiscoveryTest, AFailedSearchClearsTheCountButKeepsAttachedAndThePath) {
  Present({{kBootloaderId, kBootloaderPath}});
  ASSERT_TRUE(discovery_.Initialise(window_));
  ASSERT_EQ(device_.deviceCount, 1);

  bus_.SetListFails(true);
  EXPECT_EQ(FindHidBootloader(device_), 0);
  EXPECT_EQ(device_.deviceCount, 0);
  // The last success stays in attached and devicePath, so they do not tell whether a device is
  // present now; deviceCount does.
  EXPECT_EQ(device_.attached, 1u);
  EXPECT_EQ(device_.devicePath, kBootloaderPath);

  // A removal is followed the same way, and the handler reports nothing itself.
  bus_.SetListFails(false);
  EXPECT_EQ(FindHidBootloader(device_), 1);
  // The test does not search again after the removal: the count drops to 0 because the
  // notification made the handler search.
  bus_.RemoveDeviceAt(100, kBootloaderPath);
  loop_.RunFor(200);
  EXPECT_EQ(device_.deviceCount, 0);
  EXPECT_EQ(device_.attached, 1u);
  EXPECT_EQ(device_.devicePath, kBootloaderPath);
  EXPECT_EQ(window_.catalogue.LogText(), "");
}

struct ArrivalCase {
  const char* name;
  bool hidPath;
  bool longWait;
  const char* log;
  std::uint64_t resumeAtMs;
};

class ArrivalTest : public HidDiscoveryTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalTest, LogsOnlyOnTheActivePathAndPausesTheSequenceNotTheWindow) {
  ASSERT_TRUE(discovery_.Initialise(window_));
  ASSERT_EQ(device_.notificationsRegistered, 1u);
  ASSERT_EQ(device_.deviceCount, 0);
  window_.activePath = GetParam().hidPath ? ActivePath::kHid : ActivePath::kSerial;
  device_.longWait = GetParam().longWait;

  bus_.AddDeviceAt(1000, kBootloaderId, kBootloaderPath);
  // The run ends at the very moment the device arrives. A handler that waited inside the loop
  // would push the clock past 1000 ms.
  ASSERT_EQ(loop_.RunFor(1000), platform::VirtualEventLoop::kTimeUp);

  // The handler returned at once: the loop's run ended on time.
  EXPECT_EQ(clock_.NowMs(), 1000u);
  EXPECT_EQ(device_.deviceCount, 1);
  EXPECT_EQ(window_.catalogue.LogText(), GetParam().log);
  EXPECT_EQ(device_.resumeAtMs, GetParam().resumeAtMs);
}

// Only an arrival on the active path after a long wait sets a resume time: 1000 ms of arrival plus
// a pause of 30000 ms gives 31000. In the other cases it stays 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, ArrivalTest,
    ::testing::Values(ArrivalCase{"PathNotActive", false, false, "", 0},
                      ArrivalCase{"PathNotActiveAfterLongWait", false, true, "", 0},
                      ArrivalCase{"PathActive", true, false, kDetected, 0},
                      ArrivalCase{"PathActiveAfterLongWait", true, true, kDetected, 31000}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return info.param.name; });

TEST_F(HidDiscoveryTest, TheWindowsInitialisationRegistersAndSearchesSilently) {
  Present({{kBootloaderId, kBootloaderPath}});
  InitialiseWindow(&bus_);

  EXPECT_TRUE(view_.messages.boxes.empty());
  EXPECT_EQ(device_.notificationsRegistered, 1u);
  EXPECT_EQ(device_.deviceCount, 1);
  EXPECT_EQ(window_.catalogue.LogText(), "");
}

TEST_F(HidDiscoveryTest, WithoutNotificationsOnlySearchesFollowTheDevice) {
  bus_.SetRegistrationFails(true);
  // A failed registration does not fail the initialisation. The arrival below goes unnoticed and
  // the count stays 0 until a search is asked for.
  ASSERT_TRUE(discovery_.Initialise(window_));
  EXPECT_EQ(device_.notificationsRegistered, 0u);

  bus_.AddDeviceAt(100, kBootloaderId, kBootloaderPath);
  loop_.RunFor(200);
  EXPECT_EQ(device_.deviceCount, 0);
  EXPECT_EQ(FindHidBootloader(device_), 1);
}

class UnusableBusTest : public HidDiscoveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnusableBusTest, ShowsBox1OnceAndNeverAsksTheBusAgain) {
  const bool noBus = GetParam();
  // The parameter picks one of two failures: true gives the window no bus at all, false gives it a
  // bus that cannot be listed. Both must end in the same single box.
  bus_.SetListFails(!noBus);
  InitialiseWindow(noBus ? nullptr : &bus_);

  const std::vector<ScriptedMessageView::BoxCall> box1 = {
      {"Failed to Load setupapi.dll!", "Error", kMbOk}};
  EXPECT_EQ(view_.messages.boxes, box1);
  EXPECT_EQ(device_.notificationsRegistered, 0u);

  // The bus recovers and a bootloader comes: nothing hears of it, and no search lists it.
  window_.activePath = ActivePath::kHid;
  bus_.SetListFails(false);
  bus_.AddDeviceAt(clock_.NowMs() + 100, kBootloaderId, kBootloaderPath);
  loop_.RunFor(200);
  // The bus could be listed again by now, but the failed initialisation still counts, so the
  // search returns 0 with a bootloader present.
  EXPECT_EQ(FindHidBootloader(device_), 0);
  EXPECT_EQ(device_.deviceCount, 0);
  EXPECT_EQ(device_.attached, 0u);
  EXPECT_EQ(window_.catalogue.LogText(), "");
  EXPECT_EQ(view_.messages.boxes, box1);
}

INSTANTIATE_TEST_SUITE_P(Buses, UnusableBusTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NoBus" : "BusCannotBeListed";
                         });

struct OpenCase {
  const char* name;
  std::uint32_t writeError;
  std::uint32_t readError;
  bool opened;
};

class OpenTest : public HidDiscoveryTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, KeepsBothHandlesOrNeither) {
  Present({{kBootloaderId, kBootloaderPath}});
  ASSERT_TRUE(discovery_.Initialise(window_));
  // Handles left from an earlier open are let go first.
  ASSERT_TRUE(OpenHidHandles(device_));
  // The errors are set after a successful open, so both handles are held when the next open fails.
  // Old handles that were not let go would show up as non-null below.
  bus_.SetOpenErrors(kBootloaderPath, GetParam().writeError, GetParam().readError);

  EXPECT_EQ(OpenHidHandles(device_), GetParam().opened);
  EXPECT_EQ(device_.writeOpenError, GetParam().writeError);
  EXPECT_EQ(device_.writeHandle != nullptr, GetParam().opened);
  EXPECT_EQ(device_.readHandle != nullptr, GetParam().opened);
  // The read error is compared only when the write handle opened; after a failed write open the
  // test expects nothing of it.
  if (GetParam().writeError == platform::kHidOpenOk) {
    EXPECT_EQ(device_.readOpenError, GetParam().readError);
  }
}

// In the last case the write handle opens before the read handle fails, so it has to be closed
// again for neither to remain.
INSTANTIATE_TEST_SUITE_P(
    Errors, OpenTest,
    ::testing::Values(OpenCase{"BothOpen", platform::kHidOpenOk, platform::kHidOpenOk, true},
                      OpenCase{"WriteDenied", platform::kHidErrorAccessDenied, platform::kHidOpenOk,
                               false},
                      OpenCase{"ReadGoneClosesWrite", platform::kHidOpenOk,
                               platform::kHidErrorFileNotFound, false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tervane
