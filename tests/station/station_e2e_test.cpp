// tervane-station in real time against simulated units appearing and leaving in a watched
// folder: the automatic and manual modes, a unit pulled in the middle of its update, the station
// killed and started again, records that cannot be written, the token rules, and the page.
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "station/station_image.h"
#include "tests/station/support/station_rig.h"

namespace tervane {
namespace {

using nlohmann::json;
constexpr int kUpdateSeconds = 60;

const std::string kFailure = "verify-flip=0810";

std::string StateOf(const json& state, const std::string& slot) {
  for (const auto& tile : state["slots"]) {
    if (tile["slot"] == slot) return tile["state"];
  }
  return "empty";
}

bool AllEnded(const json& state, const std::vector<std::string>& slots) {
  for (const std::string& slot : slots) {
    const std::string now = StateOf(state, slot);
    if (now != "passed" && now != "failed" && now != "stopped") return false;
  }
  return true;
}

// Each unit that arrives is updated once; one that fails does so beside the others; the
// records hold every attempt with the image's fingerprint; the event stream keeps its rate;
// the page shows what the API reports.
TEST(StationAuto, UpdatesEachArrivingUnitOnceAndRecordsIt) {
  test::StationRig rig;
  ASSERT_TRUE(rig.Start({"--yes", "--slot", "a=Slot 1", "--station", "line-7"}));
  std::string sha;
  ASSERT_TRUE(station::FileSha256(rig.image(), sha));
  EXPECT_EQ(rig.State()["image"]["sha256"], sha);
  EXPECT_EQ(rig.Slot("a")["label"], "Slot 1");
  EXPECT_EQ(rig.Slot("a")["state"], "empty");

  // The event stream, read beside the updates.
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> slotEvents;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", rig.port());
    client.set_read_timeout(30);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::string buffer;
    client.Get("/api/events", [&](const char* data, std::size_t length) {
      buffer.append(data, length);
      std::size_t end;
      while ((end = buffer.find("\n\n")) != std::string::npos) {
        const std::string message = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        const std::size_t data_at = message.find("data: ");
        if (message.rfind("event: slot", 0) == 0 && data_at != std::string::npos) {
          const json tile = json::parse(message.substr(data_at + 6), nullptr, false);
          if (tile.is_object()) {
            slotEvents[tile["slot"]].push_back(std::chrono::steady_clock::now());
          }
        }
      }
      return std::chrono::steady_clock::now() < until;
    });
  });

  ASSERT_NO_FATAL_FAILURE(rig.Arrive("a"));
  ASSERT_TRUE(rig.WaitSlotState("a", "waiting", 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("b", {"--fault", kFailure}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("c"));
  ASSERT_TRUE(rig.WaitSlotState("a", "updating", 5));
  ASSERT_TRUE(rig.WaitState(
      [](const json& state) { return AllEnded(state, {"a", "b", "c"}); }, kUpdateSeconds,
      "end of every attempt"));
  reader.join();

  json state = rig.State();
  EXPECT_EQ(StateOf(state, "a"), "passed");
  EXPECT_EQ(StateOf(state, "b"), "failed");
  EXPECT_EQ(StateOf(state, "c"), "passed");
  const json failed = rig.Slot("b");
  EXPECT_EQ(failed["message"], "Verification Error!");
  EXPECT_NE(failed["guide"].get<std::string>().find("#msg-50"), std::string::npos);
  EXPECT_EQ(state["counters"]["passed"], 2);
  EXPECT_EQ(state["counters"]["failed"], 1);
  EXPECT_EQ(rig.MemoryOf("a"), rig.firmware());
  EXPECT_EQ(rig.MemoryOf("c"), rig.firmware());

  // Never more than ten updates a second for a slot.
  for (const auto& [slot, times] : slotEvents) {
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(90)) << slot << " event " << i;
    }
  }
  EXPECT_FALSE(slotEvents["a"].empty());

  // The page shows the states the API reports.
  {
    const std::string profile = rig.folder().Path("chromium");
    const test::ProgramResult page = test::RunProgram(
        {"/usr/bin/chromium", "--headless=old", "--no-sandbox", "--disable-gpu",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", "--user-data-dir=" + profile, "--timeout=8000",
         "--dump-dom", "http://127.0.0.1:" + std::to_string(rig.port()) + "/"},
        {}, "", "", 60);
    for (const auto& [slot, shown] :
         std::vector<std::pair<std::string, std::string>>{{"a", "passed"}, {"b", "failed"},
                                                          {"c", "passed"}}) {
      EXPECT_NE(page.output.find("data-slot=\"" + slot + "\" data-state=\"" + shown + "\""),
                std::string::npos)
          << slot << "\n" << page.exitStatus << " " << page.output.size() << "\n"
          << page.output.substr(page.output.size() > 3000 ? page.output.size() - 3000 : 0);
    }
    EXPECT_NE(page.output.find(sha), std::string::npos);
    EXPECT_NE(page.output.find("Verification Error!"), std::string::npos);
  }

  // Units that stay are not updated again; a gap shorter than 3 s is the same unit.
  std::filesystem::remove(rig.watch() + "/c");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::filesystem::create_symlink("/dev/null", rig.watch() + "/c");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(rig.Slot("c")["state"], "passed");
  EXPECT_EQ(rig.Slot("a")["state"], "passed");
  // Gone for 3 s, the slot is empty again.
  rig.Leave("a");
  ASSERT_TRUE(rig.WaitSlotState("a", "empty", 6));

  const std::vector<json> rows = rig.Records();
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, json> bySlot;
  for (const json& row : rows) bySlot[row["slot"]] = row;
  for (const std::string slot : {"a", "b", "c"}) {
    const json& row = bySlot[slot];
    EXPECT_EQ(row["result"], slot == "b" ? "failed" : "completed") << slot;
    EXPECT_EQ(row["exit_status"], slot == "b" ? 1 : 0) << slot;
    EXPECT_EQ(row["image_sha256"], sha);
    EXPECT_EQ(row["station"], "line-7");
    EXPECT_EQ(row["protocol"], 1310);
    EXPECT_EQ(row["device_id"], 674);
    EXPECT_EQ(row["port"], rig.watch() + "/" + slot);
    EXPECT_NE(row["log"].get<std::string>().find("Processor Found: PIC-E2E"), std::string::npos);
    EXPECT_NE(row["unit"].get<std::string>().find("Boot Loader Firmware Version"),
              std::string::npos);
    EXPECT_GT(row["seconds"].get<double>(), 1.0);
  }
  const auto [status, csv] = rig.Request("GET", "/api/records?format=csv");
  EXPECT_EQ(status, 200);
  // A header line and a line per attempt; the logs' own line ends stay inside their quotes.
  std::size_t lines = 0;
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << csv.substr(0, 300);

  rig.StopUnit("b");
  EXPECT_EQ(rig.StopStation(SIGTERM), 0);
}

// Manual mode waits for Start; a unit pulled in the middle of its update fails that attempt;
// the serial number entered for a slot goes with its next attempt.
TEST(StationManual, StartsOnRequestAndAPulledUnitFails) {
  test::StationRig rig;
  ASSERT_TRUE(rig.Start({"--manual", "--yes"}));
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("a"));
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("b"));
  ASSERT_TRUE(rig.WaitSlotState("b", "waiting", 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(rig.Slot("a")["state"], "waiting");
  EXPECT_TRUE(rig.Records().empty());

  EXPECT_EQ(rig.Request("POST", "/api/slots/a/serial", R"({"serial":"SN-0042"})").first, 200);
  EXPECT_EQ(rig.Request("POST", "/api/slots/nowhere/start").first, 409);
  EXPECT_EQ(rig.Request("POST", "/api/start-all").first, 200);
  ASSERT_TRUE(rig.WaitState(
      [](const json& state) {
        for (const auto& tile : state["slots"]) {
          if (tile["slot"] == "b" && tile["state"] == "updating" && tile["percent"] > 0) {
            return true;
          }
        }
        return false;
      },
      kUpdateSeconds, "b programming"));
  rig.Leave("b", true);
  ASSERT_TRUE(rig.WaitState(
      [](const json& state) { return AllEnded(state, {"a", "b"}); }, kUpdateSeconds,
      "end of both attempts"));
  EXPECT_EQ(rig.Slot("a")["state"], "passed");
  EXPECT_EQ(rig.Slot("b")["state"], "failed");
  EXPECT_EQ(rig.MemoryOf("a"), rig.firmware());
  // The pulled unit's slot empties once its entry has been gone for 3 s.
  ASSERT_TRUE(rig.WaitSlotState("b", "empty", 6));

  const std::vector<json> rows = rig.Records();
  ASSERT_EQ(rows.size(), 2u);
  for (const json& row : rows) {
    EXPECT_EQ(row["result"], row["slot"] == "a" ? "completed" : "failed");
    EXPECT_EQ(row["serial"], row["slot"] == "a" ? json("SN-0042") : json(""));
  }
  EXPECT_EQ(rig.StopStation(SIGINT), 0);
}

// Killed outright in the middle of an attempt, the station takes its children with it; the
// next station marks the row interrupted. SIGTERM stops an update as Stop does and records it.
TEST(StationRestart, KilledMidAttemptLeavesNoChildAndAnInterruptedRow) {
  test::StationRig rig;
  ASSERT_TRUE(rig.Start({"--yes"}));
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("a"));
  ASSERT_TRUE(rig.WaitState(
      [&rig](const json&) { return !test::UpdatersNaming(rig.watch() + "/a").empty(); }, 5,
      "the updater of a"));
  EXPECT_EQ(rig.StopStation(SIGKILL), 128 + SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!test::UpdatersNaming(rig.watch()).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(test::UpdatersNaming(rig.watch()).empty()) << "an updater outlived the station";

  rig.StopUnit("a", SIGKILL);
  rig.Leave("a");
  ASSERT_TRUE(rig.Start({"--yes"}));
  std::vector<json> rows = rig.Records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["result"], "interrupted");
  EXPECT_NE(rows[0]["ended"], nullptr);
  EXPECT_EQ(rig.State()["counters"]["total_failed"], 1);

  ASSERT_NO_FATAL_FAILURE(rig.Arrive("b"));
  ASSERT_TRUE(rig.WaitState(
      [](const json& state) {
        for (const auto& tile : state["slots"]) {
          if (tile["slot"] == "b" && tile["phase"] == "erasing") return true;
        }
        return false;
      },
      kUpdateSeconds, "b erasing"));
  EXPECT_EQ(rig.StopStation(SIGTERM), 0);
  EXPECT_TRUE(test::UpdatersNaming(rig.watch()).empty());
  rows = rig.Records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["result"], "stopped");
  EXPECT_EQ(rows[1]["exit_status"], 130);
  rig.StopUnit("b");
}

// Records that cannot be written: a file that cannot be made refuses the start; a database
// locked by another process holds every attempt back (the page says so) until it can be written.
TEST(StationRecords, NoUpdateGoesUnrecorded) {
  test::StationRig rig;
  std::ofstream(rig.folder().Path("plain-file")) << "x";
  const test::ProgramResult refused =
      test::RunProgram({test::kStation, "--image", rig.image(), "--watch", rig.watch(), "--db",
                        rig.folder().Path("plain-file/records.sqlite"), "--listen",
                        "127.0.0.1:" + std::to_string(test::FreePort())});
  EXPECT_EQ(refused.exitStatus, 2) << refused.output;
  EXPECT_NE(refused.output.find("cannot be opened"), std::string::npos) << refused.output;

  ASSERT_TRUE(rig.Start({"--yes"}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(rig.db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("a"));
  ASSERT_TRUE(rig.WaitState(
      [](const json& state) { return !state["records_error"].get<std::string>().empty(); }, 15,
      "the records' error"));
  EXPECT_EQ(rig.Slot("a")["state"], "queued");
  EXPECT_TRUE(test::UpdatersNaming(rig.watch()).empty());
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(rig.WaitSlotState("a", "passed", kUpdateSeconds));
  EXPECT_EQ(rig.State()["records_error"], "");
  const std::vector<json> rows = rig.Records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["result"], "completed");
  EXPECT_EQ(rig.MemoryOf("a"), rig.firmware());
  EXPECT_EQ(rig.StopStation(SIGTERM), 0);
}

// A non-loopback address of this machine, or "" when it has none.
std::string OtherAddress() {
  std::string found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* at = list; at && found.empty(); at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    char text[NI_MAXHOST];
    if (getnameinfo(at->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) == 0 &&
        std::string(text).rfind("127.", 0) != 0) {
      found = text;
    }
  }
  freeifaddrs(list);
  return found;
}

TEST(StationSecurity, TokenHostAndOriginRules) {
  test::StationRig rig;
  const std::string token = "s3cret-token-0123456789";
  std::ofstream(rig.folder().Path("token")) << token << "\n";
  const int port = test::FreePort();
  const std::vector<std::string> base = {test::kStation, "--image", rig.image(),
                                         "--watch",      rig.watch(), "--db", rig.db()};
  {
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), {"--listen", "0.0.0.0:" + std::to_string(port)});
    const test::ProgramResult run = test::RunProgram(arguments);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_NE(run.output.find("needs --token-file"), std::string::npos) << run.output;
  }
  ASSERT_TRUE(rig.Start({"--token-file", rig.folder().Path("token")}));
  // rig.Start listened on the loopback; the token still guards every action.
  EXPECT_EQ(rig.Request("GET", "/api/state").first, 200);
  EXPECT_EQ(rig.Request("POST", "/api/start-all").first, 401);
  EXPECT_EQ(rig.Request("POST", "/api/start-all", "{}", {{"Authorization", "Bearer wrong"}}).first,
            401);
  EXPECT_EQ(
      rig.Request("POST", "/api/start-all", "{}", {{"Authorization", "Bearer " + token}}).first,
      409);  // nothing waiting: accepted, nothing to do
  // Another site's page, or a name rebound to this machine.
  EXPECT_EQ(rig.Request("POST", "/api/start-all", "{}",
                        {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}})
                .first,
            403);
  EXPECT_EQ(rig.Request("GET", "/api/state", "", {{"Host", "evil.example:" + std::to_string(rig.port())}})
                .first,
            421);
  EXPECT_EQ(rig.Request("GET", "/api/state", "", {{"Host", "localhost:" + std::to_string(rig.port())}})
                .first,
            200);
  // The page's login gives a session.
  {
    httplib::Client client("127.0.0.1", rig.port());
    auto wrong = client.Post("/api/login", R"({"token":"nope"})", "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    auto right = client.Post("/api/login", json{{"token", token}}.dump(), "application/json");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    const std::string cookie = right->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.find(token), std::string::npos);
    const std::string session = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(rig.Request("POST", "/api/start-all", "{}", {{"Cookie", session}}).first, 409);
  }
  EXPECT_EQ(rig.StopStation(SIGTERM), 0);

  // From another address every request needs the token.
  const std::string other = OtherAddress();
  if (other.empty()) GTEST_SKIP() << "no address besides the loopback";
  std::vector<std::string> arguments = base;
  arguments.insert(arguments.end(), {"--listen", "0.0.0.0:" + std::to_string(port),
                                     "--token-file", rig.folder().Path("token")});
  test::BackgroundProcess station(arguments);
  const std::string host = other + ":" + std::to_string(port);
  httplib::Client client(other, port);
  int status = 0;
  for (int i = 0; i < 100 && status == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto state = client.Get("/api/state")) status = state->status;
  }
  EXPECT_EQ(status, 401);
  auto authorised = client.Get("/api/state", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(authorised);
  EXPECT_EQ(authorised->status, 200);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);  // the page itself, which asks for the token
  station.Signal(SIGTERM);
  EXPECT_EQ(station.WaitExit(10000), 0);
}

// udev removes /dev/serial/by-path with its last device: the station waits for the folder to
// come (again) and then sees its entries.
TEST(StationWatch, AFolderThatComesAndGoes) {
  test::StationRig rig;
  std::filesystem::remove_all(rig.watch());
  ASSERT_TRUE(rig.Start());
  std::filesystem::create_directories(rig.watch());
  std::filesystem::create_symlink("/dev/null", rig.watch() + "/x");
  ASSERT_TRUE(rig.WaitState([](const json& state) { return StateOf(state, "x") != "empty"; }, 5,
                            "x arriving"));
  std::filesystem::remove_all(rig.watch());
  std::filesystem::create_directories(rig.watch());
  std::filesystem::create_symlink("/dev/null", rig.watch() + "/y");
  ASSERT_TRUE(rig.WaitState([](const json& state) { return StateOf(state, "y") != "empty"; }, 5,
                            "y arriving"));
  // Not a tty: the updater refuses it, and the slot shows that.
  ASSERT_TRUE(rig.WaitSlotState("y", "failed", 10));
  EXPECT_EQ(rig.StopStation(SIGTERM), 0);
}

TEST(StationCommandLine, RefusesWhatItCannotUse) {
  test::StationRig rig;
  std::ofstream(rig.folder().Path("garbage.eec")) << "not an image\n";
  const std::string listen = "127.0.0.1:" + std::to_string(test::FreePort());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--image", rig.folder().Path("missing.eec")},
      {"--image", rig.folder().Path("garbage.eec")},
      {"--image", rig.image(), "--yes", "--no"},
      {"--image", rig.image(), "--auto", "--manual"},
      {"--image", rig.image(), "--max-parallel", "0"},
      {"--image", rig.image(), "--slot", "=x"},
      {"--image", rig.image(), "--listen", "nowhere"},
      // A password in the URI would be on every user's process list: refused before any use.
      {"--image", rig.image(), "--db", "postgresql://u:pass-word@h/db", "--spool",
       rig.folder().Path("spool.sqlite")},
      {"--image", rig.image(), "--spool", rig.folder().Path("spool.sqlite")},
      {"--image", rig.image(), "--turbo"},
  };
  for (const auto& words : cases) {
    std::vector<std::string> arguments = {test::kStation, "--watch", rig.watch(), "--listen",
                                          listen};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const test::ProgramResult run = test::RunProgram(arguments, {}, "", "", 10);
    std::string line;
    for (const auto& word : words) line += word + " ";
    EXPECT_EQ(run.exitStatus, 2) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("tervane-station: "), std::string::npos) << line << run.output;
    EXPECT_EQ(run.output.find("pass-word"), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(rig.db()));
}

}  // namespace
}  // namespace tervane
