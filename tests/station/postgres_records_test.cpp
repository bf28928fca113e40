// The records in a shared PostgreSQL database, against a real server the test starts: stations
// writing into it together, logins and rights it refuses, and a station killed while forwarding.
#include "station/postgres_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "station/record_forwarder.h"
#include "station/sqlite_records.h"
#include "tests/station/support/forwarding.h"
#include "tests/station/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace tervane::station {
namespace {

using test::AllForwarded;
using test::RunUntil;
using test::StationRow;
using test::WriteAttempt;

TEST(PostgresConnection, ShownWithoutPasswordAndToldFromFilePaths) {
  const struct {
    const char* connection;
    const char* shown;
  } cases[] = {
      {"postgresql://line:s3cret@db.lab:5433/records?sslmode=verify-full",
       "postgresql://line@db.lab:5433/records?sslmode=verify-full"},
      {"host=db.lab user=line password=s3cret dbname=records", "postgresql://line@db.lab/records"},
      {"postgres://db.lab/records?password=s3cret", "postgresql://db.lab/records"},
      {"host='db.lab password=s3cret", "(an unreadable connection string)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownConnection(c.connection), c.shown) << c.connection;
  }
  for (const char* db :
       {"postgresql://db.lab/records", "postgres://db.lab/records", "host=db.lab dbname=records"}) {
    EXPECT_TRUE(IsPostgresConnection(db)) << db;
  }
  for (const char* db :
       {"records.sqlite", "/var/lib/tervane/records.sqlite", "lab/a=b.sqlite", "a=b.sqlite", ""}) {
    EXPECT_FALSE(IsPostgresConnection(db)) << db;
  }
}

class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    setenv("PGPASSFILE", server_.passFile().c_str(), 1);
    unsetenv("PGPASSWORD");
    // Stations share one role, which may create the table on first use.
    server_.AddRole("line", "line-password");
    server_.Sql("GRANT CREATE ON SCHEMA public TO line");
  }

  // A station in a process of its own: opens its spool and the database, writes `attempts`
  // attempts, forwarding each before the next; exits 0 when all went through.
  pid_t Station(const std::string& spool, const std::string& name, int attempts) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    platform::PollEventLoop loop;
    RecordForwarder forwarder(spool, server_.Uri("line"), name, loop);
    std::string error;
    bool ok = forwarder.Open(error);
    for (int i = 0; ok && i < attempts; ++i) {
      AttemptRecord r = StationRow(name, "1-1." + std::to_string(i % 16));
      // A child's log may hold any byte; the database takes UTF-8 only.
      ok = WriteAttempt(forwarder, r, error, i == 3 ? std::string("bad \xff\0 bytes", 12) : "ok") &&
           RunUntil(loop, forwarder, AllForwarded);
    }
    if (!ok) {
      std::fprintf(stderr, "station %s: %s (%s, %lld waiting: %s)\n", name.c_str(), error.c_str(),
                   RecordForwarder::StateName(forwarder.status().state),
                   static_cast<long long>(forwarder.status().waiting),
                   forwarder.status().error.c_str());
    }
    _exit(ok ? 0 : 1);
  }

  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  test::PostgresServer server_;
  test::TempFolder folder_;
};

TEST_F(SharedDatabase, TwoStationsWriteTogetherEveryRowOnceWithIdsUniqueAcrossStations) {
  constexpr int kAttempts = 60;
  // Both start on an empty database: one of them creates the table, the other waits for it.
  const pid_t a = Station(folder_.Path("a.sqlite"), "line-a", kAttempts);
  const pid_t b = Station(folder_.Path("b.sqlite"), "line-b", kAttempts);
  ASSERT_EQ(Wait(a), 0);
  ASSERT_EQ(Wait(b), 0);

  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts WHERE station = 'line-a'"), "60");
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts WHERE station = 'line-b'"), "60");
  EXPECT_EQ(server_.Sql("SELECT count(DISTINCT attempt) FROM attempts"), "120");
  EXPECT_EQ(server_.Sql("SELECT count(DISTINCT spool) FROM attempts"), "2");
  EXPECT_EQ(server_.Sql("SELECT log FROM attempts WHERE station = 'line-a' AND local_attempt = 4"),
            "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");

  // What `records --db postgresql://... --station NAME` reads.
  std::string error;
  auto store = MakeRecordsStore(server_.Uri("line"), false, error);
  ASSERT_TRUE(store && store->Open(error)) << error;
  std::vector<AttemptRecord> rows;
  RecordQuery query;
  query.station = "line-b";
  ASSERT_TRUE(store->List(query, rows, error)) << error;
  ASSERT_EQ(rows.size(), 60u);
  for (const AttemptRecord& row : rows) EXPECT_EQ(row.station, "line-b");
  EXPECT_EQ(rows.front().result, "completed");
  EXPECT_EQ(rows.front().seconds, 9.5);
  EXPECT_EQ(rows.front().exitStatus, 0);
  EXPECT_FALSE(rows.front().code.has_value());
  query.station = "";
  query.limit = 5;
  ASSERT_TRUE(store->List(query, rows, error)) << error;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_LT(rows.front().attempt, rows.back().attempt);
  RecordTotals totals;
  ASSERT_TRUE(store->Totals(totals, error));
  EXPECT_EQ(totals.completed, 120);
  EXPECT_EQ(totals.failed, 0);
}

// Two stations on one computer under one user find the same default spool (here one that a
// station without the database made earlier); both forward from its one queue.
TEST_F(SharedDatabase, TwoStationsSharingOneSpoolStillStoreEveryRowOnce) {
  constexpr int kAttempts = 40;
  const std::string spool = folder_.Path("records.sqlite");
  std::string error;
  SqliteRecords earlier(spool, true);
  ASSERT_TRUE(earlier.Open(error)) << error;
  const pid_t a = Station(spool, "line-a", kAttempts);
  const pid_t b = Station(spool, "line-b", kAttempts);
  ASSERT_EQ(Wait(a), 0);
  ASSERT_EQ(Wait(b), 0);
  EXPECT_EQ(server_.Sql("SELECT count(*) || '/' || count(DISTINCT local_attempt) FROM attempts"),
            "80/80");
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts WHERE station = 'line-a'"), "40");
}

TEST_F(SharedDatabase, LoginsRefusedWithAClearMessageThatShowsNoPassword) {
  platform::PollEventLoop loop;
  const std::string uri = server_.Uri("line");
  const struct {
    const char* what;
    std::string connection;
    std::string passFileEntry;
    const char* says;
  } cases[] = {
      {"a wrong password", uri, "wrong-password", "password authentication failed"},
      {"no password", uri, "", "PGPASSFILE, ~/.pgpass or PGPASSWORD"},
      {"a password in the connection string",
       "postgresql://line:line-password@127.0.0.1:" + std::to_string(server_.port()) + "/records",
       "line-password", "put it in PGPASSFILE, ~/.pgpass or PGPASSWORD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetPassFileEntry("line", c.passFileEntry);
    RecordForwarder forwarder(folder_.Path("spool.sqlite"), c.connection, "line-a", loop);
    std::string error;
    EXPECT_FALSE(forwarder.Open(error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find("postgresql://line@127.0.0.1:"), std::string::npos) << error;
    EXPECT_EQ(error.find("password@"), std::string::npos) << error;
    EXPECT_EQ(error.find("-password"), std::string::npos) << error;
  }
}

TEST_F(SharedDatabase, RoleWithoutInsertStopsAttemptsUntilItMayWrite) {
  std::string error;
  {
    PostgresRecords owner(server_.Uri("line"));
    ASSERT_TRUE(owner.Open(error)) << error;
  }
  server_.AddRole("viewer", "viewer-password");
  server_.Sql("GRANT SELECT ON attempts TO viewer");

  platform::PollEventLoop loop;
  RecordForwarder forwarder(folder_.Path("spool.sqlite"), server_.Uri("viewer"), "line-a", loop);
  ASSERT_TRUE(forwarder.Open(error)) << error;  // the station starts, and shows why it waits
  EXPECT_EQ(forwarder.status().state, RecordForwarder::State::kRefused);
  EXPECT_NE(forwarder.status().error.find("refuses role viewer the right to write records"),
            std::string::npos)
      << forwarder.status().error;
  EXPECT_FALSE(forwarder.CanWrite(error));
  EXPECT_EQ(error, forwarder.status().error);
  AttemptRecord r = StationRow("line-a", "1-1.2");
  EXPECT_FALSE(forwarder.Begin(r, error));
  EXPECT_EQ(error, forwarder.status().error);

  // Granted while the station waits: the next try finds it and attempts may start; INSERT and
  // SELECT are all a station needs.
  server_.Sql("GRANT INSERT ON attempts TO viewer");
  ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;
  EXPECT_TRUE(forwarder.CanWrite(error)) << error;
  ASSERT_TRUE(WriteAttempt(forwarder, r, error)) << error;
  ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts"), "1");

  // Taken away again: the write itself is refused and said so; the row waits in the spool, and
  // the next attempt does not start.
  server_.Sql("REVOKE INSERT ON attempts FROM viewer");
  r = StationRow("line-a", "1-1.3");
  ASSERT_TRUE(WriteAttempt(forwarder, r, error)) << error;
  ASSERT_TRUE(RunUntil(loop, forwarder, [](const RecordForwarder::Status& s) {
    return s.state == RecordForwarder::State::kRefused;
  }));
  const RecordForwarder::Status status = forwarder.status();
  EXPECT_EQ(status.waiting, 1);
  EXPECT_NE(status.error.find("permission denied for table attempts"), std::string::npos)
      << status.error;
  EXPECT_NE(status.error.find("needs INSERT and SELECT"), std::string::npos) << status.error;
  EXPECT_FALSE(forwarder.CanWrite(error));
  EXPECT_FALSE(forwarder.Begin(r, error));
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts"), "1");
}

TEST_F(SharedDatabase, StationKilledWhileForwardingSendsNoRowTwice) {
  constexpr int kRows = 150;
  const std::string spool = folder_.Path("spool.sqlite");
  std::string error;
  {
    // A spool that holds a history before the database is given: all of it is forwarded.
    SqliteRecords records(spool, true);
    ASSERT_TRUE(records.Open(error)) << error;
    for (int i = 0; i < kRows; ++i) {
      AttemptRecord r = StationRow("line-a", "1-1.2");
      ASSERT_TRUE(WriteAttempt(records, r, error)) << error;
    }
  }
  const pid_t child = fork();
  if (child == 0) {
    platform::PollEventLoop loop;
    RecordForwarder forwarder(spool, server_.Uri("line"), "line-a", loop);
    _exit(forwarder.Open(error) && RunUntil(loop, forwarder, AllForwarded) ? 0 : 1);
  }
  // Killed as soon as the first batch is in.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit &&
         server_.Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'attempts'") == "0") {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (std::chrono::steady_clock::now() < limit &&
         server_.Sql("SELECT count(*) FROM attempts") == "0") {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(server_.Sql("SELECT count(*) FROM attempts"), "0");

  platform::PollEventLoop loop;
  {
    RecordForwarder forwarder(spool, server_.Uri("line"), "line-a", loop);
    ASSERT_TRUE(forwarder.Open(error)) << error;
    ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;
  }
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts"), std::to_string(kRows));

  // Every acknowledgement lost (the database took the rows, the spool never heard): sent again,
  // and still stored once.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(spool.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO forward_queue SELECT attempt FROM attempts", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  RecordForwarder forwarder(spool, server_.Uri("line"), "line-a", loop);
  ASSERT_TRUE(forwarder.Open(error)) << error;
  EXPECT_EQ(forwarder.status().waiting, kRows);
  ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;
  EXPECT_EQ(server_.Sql("SELECT count(*) FROM attempts"), std::to_string(kRows));
  EXPECT_EQ(server_.Sql("SELECT count(DISTINCT local_attempt) FROM attempts"),
            std::to_string(kRows));
}

}  // namespace
}  // namespace tervane::station
