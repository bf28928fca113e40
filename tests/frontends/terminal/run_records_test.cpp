// The run's records: one event source, its JSON Lines and its service log block.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/terminal/guide_page.h"
#include "frontends/terminal/terminal_run.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "report/json_event_writer.h"
#include "report/run_events.h"
#include "report/service_log.h"
#include "report/update_report.h"
#include "tests/support/listed_serial_ports.h"
#include "tests/support/scripted_window_view.h"
#include "updater/core/message_catalogue.h"
#include "updater/window/update_window.h"

namespace tervane::report {
namespace {

using guide_table::Box;
using guide_table::Log;
using nlohmann::json;

class CollectedLines final : public LineOutput {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

struct Rig {
  platform::VirtualClock clock{5000};
  RunEvents events{clock};
  CollectedLines jsonLines;
  CollectedLines logLines;
  JsonEventWriter jsonWriter{jsonLines};
  ServiceLogWriter log{logLines, "2024-05-01T10:22:33+02:00"};
  Rig() {
    events.AddSink(jsonWriter);
    events.AddSink(log);
  }
  std::vector<nlohmann::json> Parsed() const {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : jsonLines.lines) objects.push_back(nlohmann::json::parse(line));
    return objects;
  }
};

// Log text arrives in the pieces the log grows by: lines are cut at "\n" (a "\r" before it
// dropped), a message of several lines gives each its code, and a line still open at the end
// is not lost.
TEST(RunEventsTest, LogPiecesBecomeLinesWithTheirCodes) {
  Rig rig;
  rig.events.LogText("Reading File Done!\r\n Reading target......\r\n",
                     Number(LogCode::kReadingFileDone));
  rig.events.LogText("Processor Found: ", Number(LogCode::kProcessorFound1310));
  rig.clock.Sleep(1234);
  rig.events.LogText("PIC\r\nnote without code\r\n");
  rig.events.LogText("unfinished");
  rig.events.End({RunResult::kFailed, 1, 0, {}});

  const std::vector<json> events = rig.Parsed();
  ASSERT_EQ(events.size(), 6u);
  const struct {
    const char* text;
    int code;  // -1: none
  } expected[] = {{"Reading File Done!", 7},
                  {" Reading target......", 7},
                  {"Processor Found: PIC", 35},
                  {"note without code", -1},
                  {"unfinished", -1}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(events[i]["event"], "log");
    EXPECT_EQ(events[i]["text"], expected[i].text);
    EXPECT_EQ(events[i].contains("code"), expected[i].code >= 0) << i;
    if (expected[i].code >= 0) {
      EXPECT_EQ(events[i]["code"], expected[i].code);
    }
  }
  EXPECT_EQ(events[2]["t"], 1.234);
  EXPECT_EQ(events[5]["event"], "end");
  EXPECT_EQ(events[5]["result"], "failed");
  EXPECT_EQ(events[5]["exit_status"], 1);
  EXPECT_EQ(events[5]["elapsed_s"], 1.234);
  EXPECT_EQ(rig.logLines.lines.back(), "result: failed, exit status 1, 1.234 s");
  EXPECT_EQ(rig.logLines.lines[2], "[   1.234] Processor Found: PIC");
}

// The bar starts again for each phase; the run's progress only rises, once per new value.
TEST(RunEventsTest, ProgressOnlyRises) {
  Rig rig;
  for (const int percent : {0, 0, 10, 50, 50, 100, 0, 30, 100}) {
    rig.events.Address("Processing Address: " + std::to_string(percent));
    rig.events.Progress(percent);
  }
  std::vector<int> reported;
  for (const json& event : rig.Parsed()) reported.push_back(event["percent"]);
  EXPECT_EQ(reported, (std::vector<int>{0, 10, 50, 100}));
  EXPECT_EQ(rig.Parsed()[2]["address"], "Processing Address: 50");
}

// Bytes that are not UTF-8 (a unit's name, a file name) never make invalid JSON and are never
// dropped: the text shows each bad byte as U+FFFD and text_hex keeps every byte.
TEST(JsonEventWriterTest, TextThatIsNotUtf8IsKeptInHex) {
  const struct {
    std::string text;
    const char* shown;
    const char* hex;  // "" when the text is valid and needs none
  } cases[] = {
      {"plain \"quoted\" \\ tab\t ctl\x01", "plain \"quoted\" \\ tab\t ctl\x01", ""},
      {"caf\xC3\xA9 \xF0\x9F\x94\xA6", "caf\xC3\xA9 \xF0\x9F\x94\xA6", ""},
      {"PIC\xFF", "PIC\xEF\xBF\xBD", "504943ff"},
      {"\xC3", "\xEF\xBF\xBD", "c3"},
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD", "61e282"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "c0af"},                    // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "eda080"},  // a surrogate
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.events.LogText(c.text + "\r\n", Number(LogCode::kProcessorFound));
    rig.events.Box(c.text, c.text, "OK");
    ASSERT_EQ(rig.jsonLines.lines.size(), 2u);
    for (const json& event : rig.Parsed()) {
      const char* key = event["event"] == "log" ? "text" : "title";
      EXPECT_EQ(event[key], c.shown) << c.text;
      EXPECT_EQ(event.contains(std::string(key) + "_hex"), *c.hex != '\0') << c.text;
      if (*c.hex) {
        EXPECT_EQ(event[std::string(key) + "_hex"], c.hex) << c.text;
      }
    }
  }
}

TEST(ServiceLogWriterTest, BlockOfARun) {
  Rig rig;
  RunStart start;
  start.program = "tervane-update";
  start.version = "1.2.3";
  start.hostName = "bench-7";
  start.imageFile = "fw.eec";
  start.image = ImageSummary{1310, 0x2a2, 0x800, 0xbff};
  start.port = "COM7";
  rig.events.Start(start);
  rig.clock.Sleep(12);
  rig.events.LogText("Update Complete!\r\n", Number(LogCode::kUpdateComplete));
  rig.events.Box("Error", "two\r\nlines", "OK");
  rig.events.End({RunResult::kComplete, 0, 0, {}});
  EXPECT_EQ(rig.logLines.lines,
            (std::vector<std::string>{
                "=== 2024-05-01T10:22:33+02:00 tervane-update 1.2.3 on bench-7",
                "image: fw.eec (protocol 1310, device ID 02a2, 0x00000800 to 0x00000bff)",
                "port: COM7",
                "[   0.012] Update Complete!",
                "[   0.012] box [Error] two??lines -> OK",
                "result: complete, exit status 0, 0.012 s",
            }));
  const json first = rig.Parsed().front();
  EXPECT_EQ(first["event"], "start");
  EXPECT_EQ(first["device_id"], 0x2a2);
  EXPECT_EQ(first["port"], "COM7");
}

// A run that did not complete points into the guide's troubleshooting chapter: the group of
// the last catalogue message that said what went wrong, whatever routine steps and generic
// ends (log 55, box 8) came after it. The runs are the paths' own sequences of messages.
TEST(GuideGroupTest, TheLastMessageThatSaysWhatWentWrongChoosesTheGroup) {
  const struct {
    const char* run;
    std::vector<CatalogueMessage> messages;
    std::string_view group;
  } cases[] = {
      {"image file missing", {Log(LogCode::kCannotOpenDataFile)}, kGuideGroupImage},
      {"not an image", {Log(LogCode::kFileFormatInvalid)}, kGuideGroupImage},
      {"raw-byte image unreadable",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kFileInvalidAddress), Log(LogCode::kUpdateAborted)},
       kGuideGroupImage},
      {"no COM port",
       {Log(LogCode::kReadDataFileHeader), Box(BoxCode::kNoUnit)},
       kGuideGroupNoAnswer},
      {"silent application, No to box 3",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kCannotConnectToApplication),
        Log(LogCode::kCannotConnectToApplication), Log(LogCode::kCannotConnectToApplication),
        Box(BoxCode::kAlreadyInBootloader), Log(LogCode::kCheckConnectionRs232)},
       kGuideGroupNoAnswer},
      {"silent bootloader",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kStarting), Log(LogCode::kRebootingSystem),
        Log(LogCode::kNoBootloaderVersionReply), Log(LogCode::kCheckConnectionRs485)},
       kGuideGroupBootloader},
      {"image for another product",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kBootloaderVersion1310), Log(LogCode::kWrongProduct),
        Log(LogCode::kNeedRestartDevice)},
       kGuideGroupBootloader},
      {"erase failed",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kBootloaderVersion1310), Log(LogCode::kProcessorFound1310),
        Log(LogCode::kErasing), Log(LogCode::kErasingError)},
       kGuideGroupProgramming},
      {"verify error",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kStarting), Log(LogCode::kRebootingSystem),
        Log(LogCode::kBootloaderVersion1310), Log(LogCode::kProcessorFound1310),
        Log(LogCode::kErasing), Log(LogCode::kErasingComplete), Log(LogCode::kProgramming),
        Log(LogCode::kProgrammingComplete), Log(LogCode::kVerifying),
        Log(LogCode::kVerificationError)},
       kGuideGroupVerify},
      {"HID verify error, then the abort box",
       {Log(LogCode::kDeviceFamilyCorrect), Log(LogCode::kVerifying),
        Log(LogCode::kVerificationError), Box(BoxCode::kUpdateAbort)},
       kGuideGroupVerify},
      {"HID unit removed while programming",
       {Log(LogCode::kHidDeviceDetected), Log(LogCode::kDeviceFamilyCorrect),
        Log(LogCode::kProgramming), Log(LogCode::kHidDeviceRemoved), Box(BoxCode::kUpdateAbort)},
       kGuideGroupHid},
      {"application retried, then the bootloader silent",
       {Log(LogCode::kCannotConnectToApplication), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kNoBootloaderVersionReply), Log(LogCode::kCheckConnectionRs485)},
       kGuideGroupBootloader},
      {"firewall question answered No",
       {Log(LogCode::kReadDataFileHeader), Box(BoxCode::kFirewallException),
        Box(BoxCode::kFirewallWarning)},
       kGuideGroupNetwork},
      {"pod data file missing",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToPod),
        Log(LogCode::kPodSubModelDspa5Plus), Log(LogCode::kCannotOpenImageFile)},
       kGuideGroupPod},
      // Nothing went wrong that a message names: how an update ends or stops.
      {"stopped while programming",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kConnectedToApplication),
        Log(LogCode::kErasing), Log(LogCode::kErasingComplete), Log(LogCode::kProgramming)},
       kGuideGroupEnd},
      {"port selection cancelled",
       {Log(LogCode::kReadDataFileHeader), Log(LogCode::kUpdateAborted)},
       kGuideGroupEnd},
      {"closed before anything", {}, kGuideGroupEnd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateGuideGroup(c.messages), c.group) << c.run;
  }
}

// The See line and the "guide" field: only for a run that did not complete.
TEST(GuideGroupTest, OnlyARunThatDidNotCompleteGetsAGuideLink) {
  const std::string page = terminal::GuidePage();
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kComplete, {Log(LogCode::kVerificationError)}),
            "");
  // The entry of the message that ended the run, past the generic ends after it; the group
  // that says how an update ends when no message said what went wrong.
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kFailed, {Log(LogCode::kVerificationError)}),
            page + "#msg-50");
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kFailed,
                                      {Log(LogCode::kVerifying), Log(LogCode::kVerificationError),
                                       Box(BoxCode::kUpdateAbort)}),
            page + "#msg-50");
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kFailed,
                                      {Log(LogCode::kReadDataFileHeader), Box(BoxCode::kNoUnit)}),
            page + "#box-13");
  EXPECT_EQ(
      terminal::UpdateGuideLink(RunResult::kFailed, {Log(LogCode::kCannotConnectToApplication),
                                                     Log(LogCode::kCannotConnectToApplication),
                                                     Box(BoxCode::kAlreadyInBootloader)}),
      page + "#msg-22");
  // Two messages said what went wrong (a silent bootloader, then what to check): their group.
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kFailed, {Log(LogCode::kConnectedToApplication),
                                                           Log(LogCode::kNoBootloaderVersionReply),
                                                           Log(LogCode::kCheckConnectionRs485)}),
            page + "#group-bootloader");
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kCancelled, {Log(LogCode::kReadDataFileHeader),
                                                              Log(LogCode::kUpdateAborted)}),
            page + "#group-end");
  EXPECT_EQ(terminal::UpdateGuideLink(RunResult::kStopped, {}), page + "#group-end");
  EXPECT_EQ(terminal::SetupGuideLink(RunResult::kComplete), "");
  EXPECT_EQ(terminal::SetupGuideLink(RunResult::kRefused), page + "#group-setup-checks");
  EXPECT_EQ(terminal::SetupGuideLink(RunResult::kFailed), page + "#group-setup");
#ifndef _WIN32
  EXPECT_EQ(page, "/usr/share/doc/tervane/tervane-guide.html");
#else
  EXPECT_TRUE(page.ends_with("\\tervane-guide.html")) << page;
#endif

  std::ostringstream err;
  terminal::PrintGuideLine(err, "");
  EXPECT_EQ(err.str(), "");
  terminal::PrintGuideLine(err, page + "#group-image");
  EXPECT_EQ(err.str(), "See: " + page + "#group-image\n");

  for (const std::string& guide : {std::string(), page + "#group-image"}) {
    Rig rig;
    rig.events.End({guide.empty() ? RunResult::kComplete : RunResult::kRefused, 0, 0, {}, guide});
    const json end = rig.Parsed().back();
    EXPECT_EQ(end.contains("guide"), !guide.empty()) << end;
    if (!guide.empty()) {
      EXPECT_EQ(end["guide"], guide);
    }
    // The service log keeps its result line as it was.
    EXPECT_TRUE(rig.logLines.lines.back().starts_with("result: ")) << rig.logLines.lines.back();
  }
}

// The boxes a run showed are known by their catalogue codes, in their order among the log's;
// a box of the updater's own (a port's settings, a socket) has none.
TEST(GuideGroupTest, CatalogueBoxesAreRecordedWithTheirCodes) {
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop(clock);
  test::ListedSerialPorts ports;
  test::ScriptedWindowView shown;
  test::ScriptedPortDialogView portView(loop);
  {
    Rig rig;
    ReportingWindowView view(shown, rig.events);
    CNvFirmwareUpdaterDlg window(view, portView, loop, ports);
    ReportLog(window, rig.events);
    std::vector<CatalogueMessage> expected;
    for (std::uint16_t code = 0; code < MessageCatalogue::BoxCount(); ++code) {
      window.catalogue.AskUser(kMbOk, static_cast<BoxCode>(code));
      expected.push_back({true, code});
    }
    // A box the catalogue does not know, and the boxes of the updater's own (a port's settings,
    // a socket), even with a catalogue box's text, have no code.
    window.catalogue.AskUser(kMbOk, static_cast<BoxCode>(MessageCatalogue::BoxCount()));
    view.ShowMessageBox("GetCommState Error", "Error", kMbOk);
    view.ShowMessageBox(std::string(MessageCatalogue::Box(Number(BoxCode::kUpdateAbort)).text),
                        "Error", kMbOk);
    EXPECT_EQ(rig.events.messages(), expected);
  }

  Rig rig;
  rig.events.LogText("Cannot Connect to Application\r\n",
                     Number(LogCode::kCannotConnectToApplication));
  rig.events.Box("Warning", "No Unit", "OK", Number(BoxCode::kNoUnit));
  rig.events.Box("Error", "GetCommState Error", "OK");
  rig.events.LogText("a note\r\n");
  EXPECT_EQ(rig.events.messages(),
            (std::vector<CatalogueMessage>{Log(LogCode::kCannotConnectToApplication),
                                           Box(BoxCode::kNoUnit)}));
}

// --json and --log FILE in both terminal programs, beside their other options.
TEST(RunRecordOptionsTest, TerminalOptions) {
  const struct {
    std::vector<const char*> argv;
    bool json;
    const char* logFile;
    bool refused;
  } cases[] = {
      {{"tervane-update", "--json", "COM3", "x"}, true, "", false},
      {{"tervane-update", "--log", "a b.log", "COM3"}, false, "a b.log", false},
      {{"tervane-update", "--log=svc.log", "--json"}, true, "svc.log", false},
      {{"tervane-update", "--log"}, false, "", true},
      {{"tervane-update", "--log="}, false, "", true},
  };
  for (const auto& c : cases) {
    const terminal::TerminalOptions options =
        terminal::ParseTerminalOptions(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(!options.error.empty(), c.refused) << c.argv[1];
    if (c.refused) continue;
    EXPECT_EQ(options.json, c.json) << c.argv[1];
    EXPECT_EQ(options.logFile, c.logFile) << c.argv[1];
  }
}

}  // namespace
}  // namespace tervane::report
