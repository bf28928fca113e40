// Stations on one machine sharing one PostgreSQL database: each with its own watched folder
// and spool, both stations' attempts in one record, and a database that refuses the login or
// the rows stopping the station before any unit is touched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "tests/station/support/postgres_server.h"
#include "tests/station/support/station_rig.h"

namespace tervane::test {
namespace {

using nlohmann::json;

constexpr int kUpdateSeconds = 30;

std::vector<json> SharedRecords(const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {kStation, "records", "--json"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const ProgramResult run = RunProgram(arguments);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::vector<json> rows;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    const json row = json::parse(line, nullptr, false);
    if (row.is_object()) rows.push_back(row);
  }
  return rows;
}

class SharedDatabaseStations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    setenv("PGPASSFILE", server_.passFile().c_str(), 1);
    server_.AddRole("line", "line-password");
    server_.Sql("GRANT CREATE ON SCHEMA public TO line");
  }

  // The options that put `rig`'s station on the shared database `uri` as `station`.
  static std::vector<std::string> Shared(const StationRig& rig, const std::string& uri,
                                         const std::string& station) {
    return {"--db", uri, "--spool", rig.folder().Path("spool.sqlite"), "--station", station,
            "--fast"};
  }

  PostgresServer server_;
};

TEST_F(SharedDatabaseStations, TwoStationsWriteIntoOneDatabase) {
  const std::string uri = server_.Uri("line");
  StationRig a, b;
  ASSERT_TRUE(a.Start(Shared(a, uri, "line-a")));
  ASSERT_TRUE(b.Start(Shared(b, uri, "line-b")));
  ASSERT_NO_FATAL_FAILURE(a.Arrive("1-1.1"));
  ASSERT_NO_FATAL_FAILURE(b.Arrive("1-1.1"));
  ASSERT_NO_FATAL_FAILURE(b.Arrive("1-1.2"));
  ASSERT_TRUE(a.WaitSlotState("1-1.1", "passed", kUpdateSeconds));
  ASSERT_TRUE(b.WaitSlotState("1-1.1", "passed", kUpdateSeconds));
  ASSERT_TRUE(b.WaitSlotState("1-1.2", "passed", kUpdateSeconds));

  // Every row forwarded; the page names the database without a password, and its totals are
  // this station's own.
  for (StationRig* rig : {&a, &b}) {
    ASSERT_TRUE(rig->WaitState(
        [](const json& state) {
          return state["database"]["state"] == "reachable" && state["database"]["waiting"] == 0;
        },
        10, "every row forwarded"));
  }
  json state = a.State();
  EXPECT_EQ(state["database"]["error"], "");
  EXPECT_NE(state["database"]["target"].get<std::string>().find("records"), std::string::npos);
  EXPECT_EQ(state["counters"]["total_completed"], 1);
  EXPECT_EQ(b.State()["counters"]["total_completed"], 2);

  const std::vector<json> rows = SharedRecords({"--db", uri});
  ASSERT_EQ(rows.size(), 3u);
  std::multiset<std::string> stations;
  std::set<std::int64_t> ids;
  for (const json& row : rows) {
    stations.insert(row["station"].get<std::string>());
    ids.insert(row["attempt"].get<std::int64_t>());
    EXPECT_EQ(row["result"], "completed") << row.dump();
  }
  EXPECT_EQ(stations, (std::multiset<std::string>{"line-a", "line-b", "line-b"}));
  EXPECT_EQ(ids.size(), 3u) << "attempt ids unique across stations";

  const std::vector<json> mine = SharedRecords({"--db", uri, "--station", "line-a"});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["station"], "line-a");
  EXPECT_EQ(mine[0]["slot"], "1-1.1");

  // The page's records view: this station's rows only.
  const auto [status, body] = b.Request("GET", "/api/records?format=json");
  EXPECT_EQ(status, 200) << body;
  std::istringstream lines(body);
  std::string line;
  int shown = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(json::parse(line)["station"], "line-b") << line;
    ++shown;
  }
  EXPECT_EQ(shown, 2);
}

TEST_F(SharedDatabaseStations, AWrongPasswordOrARoleWithoutInsertStartsNoAttempt) {
  const std::string uri = server_.Uri("line");
  StationRig rig;
  {
    // The wrong password: the station ends at start, says why, and shows no password.
    server_.SetPassFileEntry("line", "not-the-password");
    const ProgramResult run = RunProgram(
        {kStation, "--image", rig.image(), "--watch", rig.watch(), "--listen",
         "127.0.0.1:" + std::to_string(FreePort()), "--db", uri, "--spool",
         rig.folder().Path("spool.sqlite"), "--station", "line-a"});
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_NE(run.output.find("refused the login"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not-the-password"), std::string::npos) << run.output;
    server_.SetPassFileEntry("line", "line-password");
  }
  // A password in the URI is refused before anything is tried.
  {
    std::string withPassword = uri;
    withPassword.replace(withPassword.find("line@"), 5, "line:line-password@");
    const ProgramResult run = RunProgram({kStation, "records", "--db", withPassword});
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_EQ(run.output.find("line-password"), std::string::npos) << run.output;
  }

  // A role that may read but not insert: the station runs, shows the red line, and the unit
  // that arrives is not updated.
  ASSERT_TRUE(SharedRecords({"--db", uri}).empty());  // creates the table as its owner
  server_.AddRole("viewer", "viewer-password");
  server_.Sql("GRANT SELECT ON attempts TO viewer");
  ASSERT_TRUE(rig.Start(Shared(rig, server_.Uri("viewer"), "line-a")));
  ASSERT_TRUE(rig.WaitState(
      [](const json& state) {
        return state["database"]["state"] == "refused" &&
               state["records_error"].get<std::string>().find("viewer") != std::string::npos;
      },
      10, "the red line"));
  ASSERT_NO_FATAL_FAILURE(rig.Arrive("1-1.1"));
  ASSERT_TRUE(rig.WaitSlotState("1-1.1", "waiting", 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Past the automatic start's delay it is still not updating: at most queued behind the line.
  const std::string now = rig.Slot("1-1.1")["state"].get<std::string>();
  EXPECT_TRUE(now == "waiting" || now == "queued") << now;
  EXPECT_TRUE(UpdatersNaming(rig.watch()).empty());
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts"), "0");
  EXPECT_EQ(rig.StopStation(SIGTERM), 0);
}

}  // namespace
}  // namespace tervane::test
