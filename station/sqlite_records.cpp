/*
 * Keeps update attempts as rows of one SQLite table. Open must succeed before the other methods
 * are called, since they use its connection and expect the migrated table. An attempt is two
 * writes: Begin inserts a row marked 'running' and hands back its number, and Complete fills in
 * the outcome under that number; MarkInterrupted closes rows left between the two. The connection
 * is opened without SQLite's own mutex, so calls on it must not overlap across threads. Failures
 * are reported by the return value, with a text in error.
 */
#include "station/sqlite_records.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace tervane::station {
namespace {

// Each entry takes the schema from the version before it to its own (index + 1).
const char* const kMigrations[] = {
    "CREATE TABLE attempts ("
    " attempt INTEGER PRIMARY KEY AUTOINCREMENT,"
    " station TEXT NOT NULL, slot TEXT NOT NULL, port TEXT NOT NULL,"
    " started TEXT NOT NULL, ended TEXT, seconds REAL,"
    " image TEXT NOT NULL, image_sha256 TEXT NOT NULL, protocol INTEGER, device_id INTEGER,"
    " name TEXT, pace TEXT, result TEXT NOT NULL, exit_status INTEGER, code INTEGER,"
    " message TEXT, guide TEXT, unit TEXT, serial TEXT, log TEXT);"
    "CREATE INDEX attempts_started ON attempts(started);"
    "CREATE INDEX attempts_result ON attempts(result);",
};

// Finalizes the statement on every return path. Finalizing null does nothing, so a failed prepare
// needs no special case. Error texts are taken while the statement still lives, before the
// finalize can touch the connection's last error.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement is
// stepped.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
// Stores an empty string as NULL, which Text reads back as empty. List relies on the same mapping:
// a bound NULL switches its filter off.
void BindOptionalText(sqlite3_stmt* stmt, int index, const std::string& text) {
  if (text.empty()) {
    sqlite3_bind_null(stmt, index);
  } else {
    BindText(stmt, index, text);
  }
}
void BindInt(sqlite3_stmt* stmt, int index, std::optional<int> value) {
  if (value) {
    sqlite3_bind_int(stmt, index, *value);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}
// The bytes are copied out because SQLite's pointer holds only until the next step, conversion or
// finalize of the statement.
std::string Text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}
// sqlite3_column_int gives 0 for NULL, so the type is tested first; otherwise an exit status that
// was not recorded would look like 0.
std::optional<int> Int(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(stmt, column);
}

constexpr const char* kSelectColumns =
    "SELECT attempt, station, slot, port, started, ended, seconds, image, image_sha256,"
    " protocol, device_id, name, pace, result, exit_status, code, message, guide, unit, serial,"
    " log FROM attempts";


}  // namespace

// Columns are read by position, so a change to the order in kSelectColumns must be made here as
// well.
AttemptRecord ReadAttemptRow(sqlite3_stmt* stmt) {
  AttemptRecord r;
  r.attempt = sqlite3_column_int64(stmt, 0);
  r.station = Text(stmt, 1);
  r.slot = Text(stmt, 2);
  r.port = Text(stmt, 3);
  r.started = Text(stmt, 4);
  r.ended = Text(stmt, 5);
  if (sqlite3_column_type(stmt, 6) != SQLITE_NULL) r.seconds = sqlite3_column_double(stmt, 6);
  r.image = Text(stmt, 7);
  r.imageSha256 = Text(stmt, 8);
  r.protocol = Int(stmt, 9).value_or(0);
  r.deviceId = Int(stmt, 10).value_or(0);
  r.name = Text(stmt, 11);
  r.pace = Text(stmt, 12);
  r.result = Text(stmt, 13);
  r.exitStatus = Int(stmt, 14);
  r.code = Int(stmt, 15);
  r.message = Text(stmt, 16);
  r.guide = Text(stmt, 17);
  r.unit = Text(stmt, 18);
  r.serial = Text(stmt, 19);
  r.log = Text(stmt, 20);
  return r;
}

SqliteRecords::~SqliteRecords() {
  sqlite3_close(db_);
}

// The handle is null when SQLite could not allocate one. After other open failures it still exists
// and carries the reason, so it can be asked here and is closed by the destructor.
std::string SqliteRecords::Failure(const char* what) const {
  return std::string("the records at ") + path_ + " cannot be " + what + ": " +
         (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

bool SqliteRecords::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = std::string("the records at ") + path_ + ": " + (message ? message : "failed");
  sqlite3_free(message);
  return false;
}

bool SqliteRecords::Open(std::string& error) {
  if (create_) {
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  }
  const int flags = SQLITE_OPEN_READWRITE | (create_ ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    error = Failure("opened");
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // WAL with FULL: a commit is on the disk when it returns, and readers (the records command,
  // another tool) never block the station's writes.
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error)) return false;

  int schema = 0;
  if (!ReadSchemaVersion(schema, error)) return false;
  // Each pass runs one migration and its version bump in one transaction, so an interruption
  // leaves either the old schema or the new one. A new file reads 0, runs kMigrations[0], sets
  // user_version to 1 and leaves the loop. If the second read already gives 1, the pass just
  // commits. kMigrations therefore needs an entry for each version below kSchemaVersion.
  while (schema < kSchemaVersion) {
    // Another station may be creating the same new file: the version is read again under the
    // write lock, so only one of them runs each step.
    if (!Exec("BEGIN IMMEDIATE;", error)) return false;
    if (!ReadSchemaVersion(schema, error)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    const std::string step =
        schema < kSchemaVersion ? std::string(kMigrations[schema]) + "PRAGMA user_version=" +
                                      std::to_string(schema + 1) + ";COMMIT;"
                                : std::string("COMMIT;");
    // sqlite3_exec stops at the first statement that fails, so COMMIT is not reached and the
    // transaction stays open until the rollback below.
    if (!Exec(step.c_str(), error)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    if (schema < kSchemaVersion) ++schema;
  }
  return true;
}

bool SqliteRecords::ReadSchemaVersion(int& schema, std::string& error) {
  Statement version;
  sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.stmt, nullptr);
  if (!version.stmt || sqlite3_step(version.stmt) != SQLITE_ROW) {
    error = Failure("read");
    return false;
  }
  schema = sqlite3_column_int(version.stmt, 0);
  if (schema > kSchemaVersion) {
    error = "the records at " + path_ + " have schema version " + std::to_string(schema) +
            ", newer than this program's " + std::to_string(kSchemaVersion);
    return false;
  }
  return true;
}

// Returns the number of rows changed, or -1 on failure. It has to run before this station begins
// an attempt, since it would mark that live row too. The station filter leaves the running rows of
// other stations in the same file alone.
int SqliteRecords::MarkInterrupted(const std::string& station, const std::string& ended,
                                   std::string& error) {
  Statement s;
  sqlite3_prepare_v2(db_,
                     "UPDATE attempts SET result='interrupted', ended=?1,"
                     " message='the station ended during the attempt'"
                     " WHERE result='running' AND station=?2",
                     -1, &s.stmt, nullptr);
  if (!s.stmt) {
    error = Failure("written");
    return -1;
  }
  BindText(s.stmt, 1, ended);
  BindText(s.stmt, 2, station);
  if (sqlite3_step(s.stmt) != SQLITE_DONE) {
    error = Failure("written");
    return -1;
  }
  return sqlite3_changes(db_);
}

// Takes the write lock and lets it go without changing a row. It can block for up to
// kBusyTimeoutMs while another connection holds the lock. The rollback covers a COMMIT that failed
// after BEGIN had succeeded.
bool SqliteRecords::CanWrite(std::string& error) {
  if (Exec("BEGIN IMMEDIATE; COMMIT;", error)) return true;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool SqliteRecords::Begin(AttemptRecord& r, std::string& error) {
  Statement s;
  sqlite3_prepare_v2(db_,
                     "INSERT INTO attempts (station, slot, port, started, image, image_sha256,"
                     " protocol, device_id, name, pace, result, serial)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'running', ?11)",
                     -1, &s.stmt, nullptr);
  if (!s.stmt) {
    error = Failure("written");
    return false;
  }
  BindText(s.stmt, 1, r.station);
  BindText(s.stmt, 2, r.slot);
  BindText(s.stmt, 3, r.port);
  BindText(s.stmt, 4, r.started);
  BindText(s.stmt, 5, r.image);
  BindText(s.stmt, 6, r.imageSha256);
  sqlite3_bind_int(s.stmt, 7, r.protocol);
  sqlite3_bind_int(s.stmt, 8, r.deviceId);
  BindText(s.stmt, 9, r.name);
  BindText(s.stmt, 10, r.pace);
  BindOptionalText(s.stmt, 11, r.serial);
  if (sqlite3_step(s.stmt) != SQLITE_DONE) {
    error = Failure("written");
    return false;
  }
  // The attempt column is the table's rowid, so this is the new row's number, which Complete needs
  // later. The record is changed only once the insert has succeeded.
  r.attempt = sqlite3_last_insert_rowid(db_);
  r.result = "running";
  return true;
}

// Updates by attempt number with fixed values, so repeating the call after a failure writes the
// same row again and adds none.
bool SqliteRecords::Complete(const AttemptRecord& r, std::string& error) {
  Statement s;
  sqlite3_prepare_v2(db_,
                     "UPDATE attempts SET ended=?2, seconds=?3, result=?4, exit_status=?5,"
                     " code=?6, message=?7, guide=?8, unit=?9, log=?10 WHERE attempt=?1",
                     -1, &s.stmt, nullptr);
  if (!s.stmt) {
    error = Failure("written");
    return false;
  }
  sqlite3_bind_int64(s.stmt, 1, r.attempt);
  BindText(s.stmt, 2, r.ended);
  if (r.seconds) {
    sqlite3_bind_double(s.stmt, 3, *r.seconds);
  } else {
    sqlite3_bind_null(s.stmt, 3);
  }
  BindText(s.stmt, 4, r.result);
  BindInt(s.stmt, 5, r.exitStatus);
  BindInt(s.stmt, 6, r.code);
  BindOptionalText(s.stmt, 7, r.message);
  BindOptionalText(s.stmt, 8, r.guide);
  BindOptionalText(s.stmt, 9, r.unit);
  BindOptionalText(s.stmt, 10, r.log);
  // An UPDATE that matches no row still ends with SQLITE_DONE; the change count is what shows that
  // the attempt's row was there.
  if (sqlite3_step(s.stmt) != SQLITE_DONE || sqlite3_changes(db_) != 1) {
    error = Failure("written");
    return false;
  }
  return true;
}

bool SqliteRecords::List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
                         std::string& error) {
  std::string sql = kSelectColumns;
  // The start time is compared as text, so since must be written in the same format as the stored
  // times for the order to hold.
  sql += " WHERE (?1 IS NULL OR started >= ?1) AND (?2 IS NULL OR station = ?2)";
  // With a limit the newest rows are selected first and turned round at the end, so both forms
  // return oldest first. For attempts 1 to 10 and a limit of 3, the query yields 10, 9, 8 and the
  // caller gets 8, 9, 10.
  sql += query.limit > 0 ? " ORDER BY attempt DESC LIMIT " + std::to_string(query.limit)
                         : " ORDER BY attempt";
  Statement s;
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.stmt, nullptr);
  if (!s.stmt) {
    error = Failure("read");
    return false;
  }
  BindOptionalText(s.stmt, 1, query.since);
  BindOptionalText(s.stmt, 2, query.station);
  rows.clear();
  int step;
  while ((step = sqlite3_step(s.stmt)) == SQLITE_ROW) rows.push_back(ReadAttemptRow(s.stmt));
  // The loop also ends on an error, with rows holding what was read so far; the list is complete
  // only when true is returned.
  if (step != SQLITE_DONE) {
    error = Failure("read");
    return false;
  }
  if (query.limit > 0) std::reverse(rows.begin(), rows.end());
  return true;
}

// A comparison is 1 or 0 in SQLite, so SUM counts matches; over an empty table it is NULL, which
// COALESCE turns into 0. Stopped, refused and interrupted attempts count as failed here: two
// completed, one stopped and one running give 2 and 1.
bool SqliteRecords::Totals(RecordTotals& totals, std::string& error) {
  Statement s;
  sqlite3_prepare_v2(db_,
                     "SELECT COALESCE(SUM(result='completed'),0),"
                     " COALESCE(SUM(result NOT IN ('completed','running')),0) FROM attempts",
                     -1, &s.stmt, nullptr);
  if (!s.stmt || sqlite3_step(s.stmt) != SQLITE_ROW) {
    error = Failure("read");
    return false;
  }
  totals.completed = sqlite3_column_int64(s.stmt, 0);
  totals.failed = sqlite3_column_int64(s.stmt, 1);
  return true;
}

}  // namespace tervane::station
