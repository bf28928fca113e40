// Updates of a network unit (protocol 180) from Start to the end, in virtual time: the window's
// Ethernet path on a simulated network, and simulated network units on it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ethernet_rig.h"

namespace tervane {
namespace {

using test::EthernetRig;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Step = EthernetUpdatePath::Step;

const Lines kCompleteLog = {"Erasing, Please Wait...", "Erasing Complete!",
                            "Programming, Please Wait...", "Programming Complete!",
                            "Update Complete!"};

// Sizes of the type 4 requests in the order they were sent, header included. The header takes 7
// bytes and a full chunk 24, so a full request counts 31 and one that carries a single file byte
// counts 8.
std::vector<std::size_t> DataLengths(const EthernetRig& rig) {
  std::vector<std::size_t> lengths;
  for (const auto& request : rig.Requests(4)) lengths.push_back(request.bytes.size());
  return lengths;
}

TEST(EthernetUpdate, CompletesThroughBothRoads) {
  // The roads differ in who answers the broadcast query. On kListedUnit the unit's application
  // answers and the operator picks it. On kNotInList one unit answers but another, already in its
  // bootloader, is updated. On kNoBroadcastAnswer the only unit is in its bootloader and stays
  // silent.
  enum class Road { kListedUnit, kNotInList, kNoBroadcastAnswer };
  struct Case {
    const char* what;
    Road road;
    std::size_t fileSize;
    // Left empty, the lengths are not compared; the 1000-byte case then relies on the number of
    // requests alone.
    std::vector<std::size_t> dataLengths;
    Lines targets;
  };
  const Case cases[] = {
      {"listed unit, 48 bytes", Road::kListedUnit, 48, {31, 31}, {"T001", "NotInList"}},
      {"listed unit, 25 bytes", Road::kListedUnit, 25, {31, 8}, {"T001", "NotInList"}},
      {"listed unit, 1000 bytes", Road::kListedUnit, 1000, {}, {"T001", "NotInList"}},
      {"NotInList", Road::kNotInList, 48, {31, 31}, {"T001", "NotInList"}},
      {"no broadcast answer", Road::kNoBroadcastAnswer, 7, {14}, {"1234"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EthernetRig rig;
    sim::SimulatedNetworkUnitConfig config;
    // A unit already in its bootloader does not answer the broadcast query.
    config.startInBootloader = c.road != Road::kListedUnit;
    sim::SimulatedNetworkUnit& unit = rig.AddUnit(config);
    if (c.road == Road::kNotInList) {
      // Its application answers, but the operator does not pick it.
      unit.config().startInBootloader = false;
      rig.AddUnit([] {
        sim::SimulatedNetworkUnitConfig boot;
        boot.address = "192.168.1.51";
        boot.startInBootloader = true;
        return boot;
      }());
    }
    rig.ChooseTarget(c.road == Road::kListedUnit ? 0 : -1);
    const Bytes file = test::FilePattern(c.fileSize);
    ASSERT_TRUE(rig.Run(file));

    // The unit added last is the one updated: the second unit in the NotInList case, and the first
    // and only one in the others.
    sim::SimulatedNetworkUnit& updated = *rig.units.back();
    EXPECT_EQ(updated.receivedFile(), file);
    EXPECT_TRUE(updated.finished());
    EXPECT_EQ(rig.LogLines(), kCompleteLog);
    EXPECT_EQ(rig.view.quitCaption, "Finish");
    EXPECT_EQ(rig.view.progress, 100);
    EXPECT_FALSE(rig.view.startEnabled);
    EXPECT_TRUE(rig.view.visible);
    EXPECT_EQ(rig.dialog.result, kIdOk);
    EXPECT_EQ(rig.dialog.targets, c.targets);
    if (!c.dataLengths.empty()) {
      EXPECT_EQ(DataLengths(rig), c.dataLengths);
    }
    // Rounds up to whole chunks of 24: 25 and 48 bytes both need 2 requests, 7 bytes need 1 and
    // 1000 bytes need 42. A chunk sent twice or left out changes the count.
    EXPECT_EQ(rig.Requests(4).size(), (c.fileSize + 23) / 24);
    // The step timer is back at 50 ms after the data phase's 10 ms.
    EXPECT_EQ(rig.loop.TimerPeriod(CNvFirmwareUpdaterDlg::kStepTimerId),
              CNvFirmwareUpdaterDlg::kStepPeriodMs);

    // The query went to every unit once, 30 bytes to the broadcast address; the listed road
    // told the unit to enable and restart over TCP, the others never connected.
    const auto& sent = rig.network.Datagrams();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().toAddress, "255.255.255.255");
    EXPECT_EQ(sent.front().toPort, 30303);
    EXPECT_EQ(sent.front().bytes.size(), 30u);
    const Lines commands =
        c.road == Road::kListedUnit ? Lines{":01PWD=123456", ":01REBOOT"} : Lines{};
    // Looks at the first unit, not at the updated one. In the NotInList case this shows that the
    // unit which answered the query but was not picked got no command.
    EXPECT_EQ(unit.commands(), commands);
    EXPECT_EQ(rig.path->unitSocket().targetId, 0x1234);
    EXPECT_EQ(rig.path->unitSocket().targetAddressText, updated.config().address);
    // The dialog showed the unit its power-on discovery found.
    EXPECT_EQ(rig.dialog.ipAddress, updated.config().address);
    EXPECT_NE(rig.dialog.info.find("Target address: 230.10.10.11\r\nLIA ID:                1234\r\n"
                                   "IP Adress:           " +
                                   updated.config().address + " \r\n"),
              std::string::npos);
  }
}

// The requests of a whole update, byte for byte at their edges: magic, target ID, sequence
// numbers that go up by one, types, and the last chunk's length.
TEST(EthernetUpdate, RequestsCarryTheTargetAndNumbersInOrder) {
  EthernetRig rig;
  sim::SimulatedNetworkUnitConfig config;
  config.startInBootloader = true;
  // Differs from the 0x1234 seen in the other test and has two different bytes, so the checks
  // below catch both a fixed target ID and a swapped byte order.
  config.unitId = 0x0A0B;
  rig.AddUnit(config);
  ASSERT_TRUE(rig.Run(test::FilePattern(25)));
  std::vector<Bytes> requests;
  for (const auto& datagram : rig.network.Datagrams()) {
    // The broadcast query goes to another address and is left out, because the sequence numbers
    // checked below do not count it.
    if (datagram.toAddress == "230.10.10.11") requests.push_back(datagram.bytes);
  }
  // The update itself takes five requests for this file, so at least one discovery must come
  // before them. The check also keeps the unsigned subtraction below from wrapping round and the
  // later indexes in range.
  ASSERT_GE(requests.size(), 6u);
  // Power-on discovery: about every 550 ms for a little over 3 s.
  const std::size_t discoveries = requests.size() - 5;
  EXPECT_GE(discoveries, 5u);
  EXPECT_LE(discoveries, 7u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Bytes& r = requests[i];
    EXPECT_EQ(r[0], 0x5A);
    EXPECT_EQ(r[1], 0xA5);
    // The sequence number stands high byte first in bytes 4 and 5. Discovery and update share one
    // counter: after six discoveries, numbered 0 to 5, the first request of the update carries 6.
    EXPECT_EQ((r[4] << 8) | r[5], static_cast<int>(i)) << i;
  }
  // The first discovery is a bare 7-byte header of type 0, and its target ID is zero because no
  // unit is known yet.
  EXPECT_EQ(requests[0], (Bytes{0x5A, 0xA5, 0, 0, 0, 0, 0}));
  const Bytes types = {requests[discoveries][6], requests[discoveries + 1][6],
                       requests[discoveries + 2][6], requests[discoveries + 3][6],
                       requests[discoveries + 4][6]};
  EXPECT_EQ(types, (Bytes{3, 7, 4, 4, 9}));
  for (std::size_t i = discoveries; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i][2], 0x0A);
    EXPECT_EQ(requests[i][3], 0x0B);
  }
  // The second data request: 7 header bytes and one file byte, which has to be the last of the 25,
  // at index 24.
  EXPECT_EQ(requests[discoveries + 3].size(), 8u);
  EXPECT_EQ(requests[discoveries + 3][7], test::FilePattern(25)[24]);
}

// Every way the update ends before "Update Complete!", with what the log says and where the
// window is left.
TEST(EthernetUpdate, FailuresEndAsLogged) {
  struct Case {
    const char* what;
    // Runs when the unit exists but the update has not started, so it can switch the unit's mode,
    // plant a fault or take the unit off the network.
    std::function<void(EthernetRig&, sim::SimulatedNetworkUnit&)> setUp;
    // No value means that there is no update file, while an empty vector is a file with nothing in
    // it. The log tells them apart: only the empty file adds "File Read Error!".
    std::optional<Bytes> file;
    Lines log;
    bool dialogCancelled;
    const char* caption;
  };
  // 100 bytes make five chunks, four of 24 and one of 4, so a fault planted at the second or third
  // data request falls in the middle of the data phase.
  const Bytes file = test::FilePattern(100);
  auto inBootloader = [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
    unit.config().startInBootloader = true;
  };
  const Lines programmingFailed = {"Erasing, Please Wait...", "Erasing Complete!",
                                   "Programming, Please Wait..."};
  // Takes the first list by value, so each case extends its own copy and the shared beginning
  // stays as it is for the next one.
  auto with = [](Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const Case cases[] = {
      {"status word 0x0A42",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
         unit.config().startInBootloader = true;
         unit.faults().statusErrorAtData = 2;
         // 0x0A42 sets four bits, 0x0800, 0x0200, 0x0040 and 0x0002, and the log gives four
         // reasons between its two "Programming Error!" lines.
         unit.faults().statusBits = 0x0A42;
       },
       file,
       with(programmingFailed,
            {"Programming Error!", " --- record frame length error.", " --- record frame error.",
             " --- record checksum error.", " --- missing type4 record.", "Programming Error!"}),
       false, "Quit"},
      {"status word 0x0040 only",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
         unit.config().startInBootloader = true;
         unit.faults().statusErrorAtData = 1;
         // Of the two bits set here, 0x0040 is also set in the case above and 0x0008 is not. The
         // log has one reason, the checksum error found in both cases, so 0x0008 adds no line.
         unit.faults().statusBits = 0x0048;
       },
       file,
       with(programmingFailed,
            {"Programming Error!", " --- record checksum error.", "Programming Error!"}),
       false, "Quit"},
      {"lost data reply",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
         unit.config().startInBootloader = true;
         unit.faults().loseDataAck = 3;
       },
       file, with(programmingFailed, {"Timeout error during programming!", "Programming Error!"}),
       false, "Quit"},
      {"no finish reply",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
         unit.config().startInBootloader = true;
         // By this point the data has been accepted, so "Programming Complete!" is already in the
         // log when the wait for the last reply runs out. No "Programming Error!" follows it.
         unit.faults().noFinishReply = true;
       },
       file,
       with(programmingFailed, {"Programming Complete!", "Timeout error during programming!"}),
       false, "Quit"},
      {"no update file", inBootloader, std::nullopt,
       with(programmingFailed, {"Programming Error!"}), false, "Quit"},
      {"empty update file", inBootloader, Bytes{},
       with(programmingFailed, {"File Read Error!", "Programming Error!"}), false, "Quit"},
      {"erase never answered",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
         unit.config().startInBootloader = true;
         // 25 s of erasing, in virtual time, outlasts the wait for the answer, so the log ends
         // before the first programming line.
         unit.config().eraseMs = 25000;
       },
       file,
       {"Erasing, Please Wait...", "Erasing Error!"},
       false,
       "Quit"},
      {"two units in power-on discovery",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) {
         unit.config().startInBootloader = true;
         unit.faults().twinInDiscovery = true;
       },
       file,
       {"More than 1 unit has been discovereed during the power on discovery sequence. ",
        "Plase make sure no other units are power cycling on when attempting this update. ",
        "Close this application and try again.Update Aborted."},
       true,
       "Quit"},
      {"no unit anywhere",
       [](EthernetRig& rig, sim::SimulatedNetworkUnit& unit) { rig.network.RemovePeer(&unit); },
       file,
       {"Cannot Capture the target unit, check the connections and try again ", "Update Aborted."},
       true,
       "Quit"},
      {"enable refused twice",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) { unit.faults().refuseEnables = 2; },
       file,
       {"Update Aborted."},
       true,
       "Quit"},
      {"TCP port never accepts",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) { unit.faults().neverAcceptTcp = true; },
       file,
       {"Cannot Capture the target unit, check the connections and try again ", "Update Aborted."},
       true,
       "Quit"},
      {"TCP connection refused",
       [](EthernetRig&, sim::SimulatedNetworkUnit& unit) { unit.faults().refuseTcp = true; },
       file,
       {"Cannot Capture the target unit, check the connections and try again ", "Update Aborted."},
       true,
       "Quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EthernetRig rig;
    sim::SimulatedNetworkUnit& unit = rig.AddUnit();
    c.setUp(rig, unit);
    rig.ChooseTarget(0);
    // True means that the run came to its end, not that the update succeeded: each case fails and
    // still has to pass this line.
    ASSERT_TRUE(rig.Run(c.file));
    EXPECT_EQ(rig.LogLines(), c.log);
    EXPECT_EQ(rig.view.quitCaption, c.caption);
    EXPECT_EQ(rig.dialog.result,
              c.dialogCancelled ? std::optional<int>(kIdCancel) : std::optional<int>(kIdOk));
    EXPECT_FALSE(rig.window.running);
    EXPECT_FALSE(rig.view.startEnabled);
    // This holds even where the whole file was accepted and only the finish reply is missing, so a
    // failed update never leaves a full progress bar.
    EXPECT_LE(rig.view.progress, 97);
    EXPECT_FALSE(rig.dialog.open);
  }
}

TEST(EthernetUpdate, EnableRefusedOnceThenAcceptedRestartsTheUnit) {
  EthernetRig rig;
  sim::SimulatedNetworkUnit& unit = rig.AddUnit();
  // One refusal costs a second password command, and then the restart goes out. With two refusals
  // the update is aborted instead, as the failure table above expects.
  unit.faults().refuseEnables = 1;
  rig.ChooseTarget(0);
  ASSERT_TRUE(rig.Run(test::FilePattern(30)));
  EXPECT_EQ(unit.commands(), (Lines{":01PWD=123456", ":01PWD=123456", ":01REBOOT"}));
  EXPECT_EQ(unit.receivedFile(), test::FilePattern(30));
  EXPECT_EQ(rig.LogLines(), kCompleteLog);
}

TEST(EthernetUpdate, ATcpPortThatNeverAcceptsGivesWayToPowerOnDiscoveryAfter100Ticks) {
  EthernetRig rig;
  sim::SimulatedNetworkUnit& unit = rig.AddUnit();
  unit.faults().neverAcceptTcp = true;
  rig.ChooseTarget(0);
  std::uint64_t confirmedAt = 0;
  std::uint64_t discoveryAt = 0;
  // The second hook is set only once the first has fired, so the discovery time is taken after the
  // wait for the connection began. If either hook stayed silent, the difference below would not
  // come out right.
  rig.WhileDialogOpen([&] { return rig.window.UpdateStep == Step::kWaitForConnection; },
                      [&] {
                        confirmedAt = rig.clock.NowMs();
                        rig.WhileDialogOpen(
                            [&] { return rig.window.UpdateStep == Step::kPowerOnDiscovery; },
                            [&] { discoveryAt = rig.clock.NowMs(); });
                      });
  ASSERT_TRUE(rig.Run(test::FilePattern(30)));
  // 101 periods of the 50 ms step timer, 5050 ms in all: the change of step is seen one period
  // after the 100 ticks of waiting.
  EXPECT_EQ(discoveryAt - confirmedAt, 101 * 50u);
  // The unit is still in its application: nobody answers the discovery.
  EXPECT_TRUE(unit.commands().empty());
  EXPECT_FALSE(rig.Requests(0).empty());
  EXPECT_EQ(rig.LogLines(),
            (Lines{"Cannot Capture the target unit, check the connections and try again ",
                   "Update Aborted."}));
}

TEST(EthernetUpdate, StopInTheDialogAbortsTheUpdate) {
  for (Step stopIn : {Step::kCollectAnswers, Step::kPowerOnDiscovery}) {
    EthernetRig rig;
    sim::SimulatedNetworkUnitConfig config;
    // The unit's mode decides which step is reached. One in its application answers the query,
    // which brings up kCollectAnswers; one in its bootloader stays silent and is looked for by
    // kPowerOnDiscovery.
    config.startInBootloader = stopIn == Step::kPowerOnDiscovery;
    rig.AddUnit(config);
    // The Stop comes 200 ms after the step is first seen, through the virtual clock, so it lands
    // while the step is under way and not at the moment it is entered.
    rig.WhileDialogOpen(
        [&] { return rig.window.UpdateStep == stopIn; },
        [&] { rig.clock.ScheduleAfter(200, [&] { rig.path->dialog().OnStop(); }); });
    ASSERT_TRUE(rig.Run(test::FilePattern(30)));
    EXPECT_EQ(rig.dialog.result, kIdCancel);
    EXPECT_EQ(rig.LogLines(), Lines{"Update Aborted."});
    EXPECT_FALSE(rig.window.running);
    EXPECT_EQ(rig.window.activePath, ActivePath::kSerial);
    EXPECT_EQ(rig.view.quitCaption, "Quit");
    // The sequence is not called again: nothing more is sent.
    const std::size_t sent = rig.network.Datagrams().size();
    rig.loop.RunFor(10000);
    EXPECT_EQ(rig.network.Datagrams().size(), sent);
    EXPECT_TRUE(rig.units.front()->receivedFile().empty());
  }
}

TEST(EthernetUpdate, DataSendsThatKeepFailingEndTheUpdate) {
  EthernetRig rig;
  rig.AddUnit().config().startInBootloader = true;
  rig.Launch(test::FilePattern(100));
  // Stops the run as the data phase begins, before a chunk has gone out. Failing the sends any
  // earlier would hit the requests that come before the data.
  ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.window.UpdateStep == Step::kSendData; }, 60000));
  // Every send of the first chunk would block: three more tries, then the phase gives up.
  rig.host.FailSends(4, 0);
  ASSERT_TRUE(rig.RunToEnd());
  EXPECT_EQ(rig.LogLines(),
            (Lines{"Erasing, Please Wait...", "Erasing Complete!", "Programming, Please Wait...",
                   "An error has occured sending data during programming!", "Programming Error!"}));
  // A send that fails never reaches the network, so the four attempts leave no data request
  // behind.
  EXPECT_TRUE(rig.Requests(4).empty());
}

// What the firewall says decides whether the update starts, asks, or refuses.
TEST(EthernetStart, FirewallStates) {
  using Entry = test::FakeFirewall::Entry;
  constexpr auto kTcp = FirewallProtocol::kTcp;
  constexpr auto kUdp = FirewallProtocol::kUdp;
  struct Case {
    const char* what;
    bool profile;
    // No value stands for a setting that could not be read. The table expects the same outcome as
    // for a firewall that is off: the update starts without a question.
    std::optional<bool> enabled;
    // Keyed by port and protocol. The first flag of an entry says whether it is enabled, the
    // second whether enabling it will work. A port without an entry is missing, which is not the
    // same as disabled.
    std::map<std::pair<std::uint16_t, FirewallProtocol>, Entry> entries;
    // The whole state byte is compared. With all three ports open it is 0x1E; without UDP 16388
    // the bit 0x10 gives way to 0x80. Answering Yes adds 0x02: 0x8C after No becomes 0x8E.
    std::uint8_t state;
    std::vector<int> answers;
    std::vector<std::string> boxTitles;
    bool starts;
  };
  const std::map<std::pair<std::uint16_t, FirewallProtocol>, Entry> allOpen = {
      {{9761, kTcp}, {true, false}},
      {{30303, kUdp}, {true, false}},
      {{16388, kUdp}, {true, false}}};
  const std::map<std::pair<std::uint16_t, FirewallProtocol>, Entry> unitPortMissing = {
      {{9761, kTcp}, {true, false}}, {{30303, kUdp}, {true, false}}};
  // The two disabled entries can be enabled, so the start puts them right without asking and ends
  // with the same 0x1E as when all were open.
  const std::map<std::pair<std::uint16_t, FirewallProtocol>, Entry> enablable = {
      {{9761, kTcp}, {false, true}},
      {{30303, kUdp}, {true, false}},
      {{16388, kUdp}, {false, true}}};
  const std::map<std::pair<std::uint16_t, FirewallProtocol>, Entry> disabled = {
      {{9761, kTcp}, {false, false}},
      {{30303, kUdp}, {false, false}},
      {{16388, kUdp}, {true, false}}};
  const Case cases[] = {
      {"firewall off", true, false, {}, 0x01, {}, {}, true},
      {"on/off unreadable", true, std::nullopt, {}, 0x01, {}, {}, true},
      {"all three open", true, true, allOpen, 0x1E, {}, {}, true},
      {"disabled entries enabled", true, true, enablable, 0x1E, {}, {}, true},
      {"UDP 16388 missing, No",
       true,
       true,
       unitPortMissing,
       0x8C,
       {kIdNo},
       {"Confirming", "Warning"},
       false},
      {"UDP 16388 missing, Yes", true, true, unitPortMissing, 0x8E, {kIdYes}, {"Confirming"}, true},
      {"entries stay disabled, No",
       true,
       true,
       disabled,
       0x70,
       {kIdNo},
       {"Confirming", "Warning"},
       false},
      {"profile unavailable, Yes", false, true, allOpen, 0x02, {kIdYes}, {"Confirming"}, true},
      {"profile unavailable, No",
       false,
       true,
       allOpen,
       0x00,
       {kIdNo},
       {"Confirming", "Warning"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EthernetRig rig;
    rig.firewall.profile = c.profile;
    rig.firewall.enabled = c.enabled;
    rig.firewall.entries = c.entries;
    // Answers are queued before the launch because the boxes come up while the loop runs, when the
    // test can no longer step in.
    for (int answer : c.answers) rig.view.messages.Answer(answer);
    rig.Launch(test::FilePattern(30));
    // Long enough for the firewall check and its boxes, but not for an update. The cases that
    // start are therefore judged by the dialog having opened, not by a finished log.
    rig.loop.RunFor(200);
    EXPECT_EQ(rig.path->firewallState(), c.state);
    std::vector<std::string> titles;
    for (const auto& box : rig.view.messages.boxes) titles.push_back(box.title);
    EXPECT_EQ(titles, c.boxTitles);
    EXPECT_EQ(rig.dialog.modalRuns, c.starts ? 1 : 0);
    EXPECT_FALSE(rig.view.startEnabled);
    if (!c.starts) {
      EXPECT_EQ(rig.view.messages.boxes.back().style, kMbIconWarning);
      EXPECT_EQ(rig.window.activePath, ActivePath::kSerial);
      EXPECT_FALSE(rig.window.running);
    }
  }
}

TEST(EthernetStart, WithoutASocketLayerTheWindowSaysSoAndStartRefuses) {
  EthernetRig rig;
  rig.host.SetStartupFails(true);
  rig.Launch(test::FilePattern(30));
  rig.loop.RunFor(200);
  // Stops here unless there are exactly two boxes, as both are indexed next. The first reports the
  // failed initialisation, the second the refused start.
  ASSERT_EQ(rig.view.messages.boxes.size(), 2u);
  EXPECT_EQ(rig.view.messages.boxes[0].text, "Failed to Initialize Network Connection!");
  EXPECT_EQ(rig.view.messages.boxes[1].text, "Error Connecting to Network");
  EXPECT_EQ(rig.dialog.modalRuns, 0);
  EXPECT_FALSE(rig.window.running);
  EXPECT_EQ(rig.window.activePath, ActivePath::kSerial);
}

}  // namespace
}  // namespace tervane
