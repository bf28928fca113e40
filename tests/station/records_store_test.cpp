// The SQLite records on real files: rows begun and completed, rows an earlier process left
// running, the schema version, a write that cannot get its lock, and the CSV and JSON forms.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "station/records_store.h"
#include "station/sqlite_records.h"
#include "tests/support/temp_folder.h"

namespace tervane::station {
namespace {

AttemptRecord Row(const std::string& slot) {
  AttemptRecord r;
  r.station = "line-1";
  r.slot = slot;
  r.port = "/dev/serial/by-path/" + slot;
  r.started = "2026-05-04T10:00:00+02:00";
  r.image = "fw.eec";
  r.imageSha256 = std::string(64, 'a');
  r.protocol = 1310;
  r.deviceId = 674;
  r.name = "PIC";
  r.pace = "default";
  r.serial = "SN-1";
  return r;
}

// Runs `sql` on its own connection to `path`.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST(SqliteRecords, RowBegunRunningThenCompletedAndKeptAcrossOpens) {
  test::TempFolder folder;
  const std::string path = folder.Path("sub/records.sqlite");
  std::string error;
  {
    SqliteRecords store(path, true);
    ASSERT_TRUE(store.Open(error)) << error;
    AttemptRecord a = Row("1-1.2");
    AttemptRecord b = Row("1-1.3");
    ASSERT_TRUE(store.Begin(a, error)) << error;
    ASSERT_TRUE(store.Begin(b, error)) << error;
    EXPECT_LT(a.attempt, b.attempt);
    std::vector<AttemptRecord> rows;
    ASSERT_TRUE(store.List({}, rows, error));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, "running");
    EXPECT_EQ(rows[0].ended, "");

    a.ended = "2026-05-04T10:00:09+02:00";
    a.seconds = 9.25;
    a.result = "completed";
    a.exitStatus = 0;
    a.log = "line 1\nline 2";
    ASSERT_TRUE(store.Complete(a, error)) << error;
  }
  // The next process finds b left running: it was interrupted.
  SqliteRecords store(path, false);
  ASSERT_TRUE(store.Open(error)) << error;
  EXPECT_EQ(store.MarkInterrupted("other-station", "2026-05-04T11:00:00+02:00", error), 0);
  EXPECT_EQ(store.MarkInterrupted("line-1", "2026-05-04T11:00:00+02:00", error), 1);
  std::vector<AttemptRecord> rows;
  ASSERT_TRUE(store.List({}, rows, error));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].result, "completed");
  EXPECT_EQ(rows[0].seconds, 9.25);
  EXPECT_EQ(rows[0].exitStatus, 0);
  EXPECT_EQ(rows[0].log, "line 1\nline 2");
  EXPECT_EQ(rows[0].serial, "SN-1");
  EXPECT_EQ(rows[1].result, "interrupted");
  EXPECT_EQ(rows[1].ended, "2026-05-04T11:00:00+02:00");
  RecordTotals totals;
  ASSERT_TRUE(store.Totals(totals, error));
  EXPECT_EQ(totals.completed, 1);
  EXPECT_EQ(totals.failed, 1);

  // The newest rows, still oldest first, and rows since a date.
  ASSERT_TRUE(store.List({"", 1}, rows, error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].slot, "1-1.3");
  ASSERT_TRUE(store.List({"2026-05-05", 0}, rows, error));
  EXPECT_TRUE(rows.empty());
  // One station's rows (records --station).
  ASSERT_TRUE(store.List({"", 0, "line-1"}, rows, error));
  EXPECT_EQ(rows.size(), 2u);
  ASSERT_TRUE(store.List({"", 0, "line-2"}, rows, error));
  EXPECT_TRUE(rows.empty());
}

TEST(SqliteRecords, WalFullAndSchemaVersion) {
  test::TempFolder folder;
  const std::string path = folder.Path("records.sqlite");
  std::string error;
  {
    SqliteRecords store(path, true);
    ASSERT_TRUE(store.Open(error)) << error;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode; ", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // A file from a newer program is refused, not written.
  Sql(path, "PRAGMA user_version=" + std::to_string(SqliteRecords::kSchemaVersion + 1));
  SqliteRecords newer(path, false);
  EXPECT_FALSE(newer.Open(error));
  EXPECT_NE(error.find("newer than this program's"), std::string::npos) << error;

  // Reading records that do not exist creates nothing.
  SqliteRecords missing(folder.Path("none.sqlite"), false);
  EXPECT_FALSE(missing.Open(error));
  EXPECT_FALSE(std::filesystem::exists(folder.Path("none.sqlite")));
}

// Two stations started together on the same new file: both may read the version before either
// has created the table, and the second must then find it made rather than fail to make it.
TEST(SqliteRecords, TwoStationsCreatingOneNewFileBothOpenIt) {
  test::TempFolder folder;
  const std::string path = folder.Path("records.sqlite");
  // The file exists, empty and in WAL, and a third party holds its write lock while both open.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  SqliteRecords first(path, true);
  SqliteRecords second(path, true);
  std::string firstError;
  std::string secondError;
  bool firstOpened = false;
  bool secondOpened = false;
  std::thread a([&] { firstOpened = first.Open(firstError); });
  std::thread b([&] { secondOpened = second.Open(secondError); });
  // Both read the version (0) and wait for the lock; then it goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  a.join();
  b.join();
  sqlite3_close(holder);
  EXPECT_TRUE(firstOpened) << firstError;
  EXPECT_TRUE(secondOpened) << secondError;
  std::string error;
  AttemptRecord row = Row("a");
  EXPECT_TRUE(second.Begin(row, error)) << error;
}

TEST(SqliteRecords, AWriteThatCannotGetTheLockFailsAfterItsTimeOut) {
  test::TempFolder folder;
  const std::string path = folder.Path("records.sqlite");
  std::string error;
  SqliteRecords store(path, true);
  ASSERT_TRUE(store.Open(error)) << error;

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  AttemptRecord row = Row("a");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.Begin(row, error));
  EXPECT_GE(std::chrono::steady_clock::now() - begun,
            std::chrono::milliseconds(SqliteRecords::kBusyTimeoutMs - 100));
  EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
  EXPECT_FALSE(store.CanWrite(error));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(store.CanWrite(error)) << error;
  EXPECT_TRUE(store.Begin(row, error)) << error;
}

TEST(RecordFormats, CsvAndJsonLinesCarryEveryColumn) {
  AttemptRecord r = Row("a");
  r.attempt = 7;
  r.result = "failed";
  r.message = "Erasing Error!, then \"more\"";
  r.log = "one\ntwo";
  r.exitStatus = 1;
  const std::string csv = RecordsCsv({r});
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "attempt,station,slot,port,started,ended,seconds,image,image_sha256,protocol,"
            "device_id,name,pace,result,exit_status,code,message,guide,unit,serial,log");
  EXPECT_NE(csv.find(",failed,1,,\"Erasing Error!, then \"\"more\"\"\",,,SN-1,\"one\ntwo\"\r\n"),
            std::string::npos)
      << csv;
  const nlohmann::json object = nlohmann::json::parse(RecordJson(r));
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  std::vector<std::string> columns = RecordColumns();
  std::sort(columns.begin(), columns.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, columns);
  EXPECT_EQ(object["attempt"], 7);
  EXPECT_TRUE(object["ended"].is_null());
  EXPECT_EQ(object["log"], "one\ntwo");
}

TEST(RecordFormats, IsoNowHasAnOffset) {
  const std::string now = IsoNow();
  ASSERT_EQ(now.size(), 25u) << now;
  EXPECT_EQ(now[10], 'T');
  EXPECT_TRUE(now[19] == '+' || now[19] == '-') << now;
  EXPECT_EQ(now[22], ':');
}

}  // namespace
}  // namespace tervane::station
