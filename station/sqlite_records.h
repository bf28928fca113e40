#pragma once

#include <sqlite3.h>

#include <string>

#include "station/records_store.h"

namespace tervane::station {

// The attempt in the current row of a statement that selects the records' columns in their
// order (`RecordColumns()`), from column 0.
AttemptRecord ReadAttemptRow(sqlite3_stmt* stmt);

// Records in one SQLite file: WAL with synchronous FULL, so that a row reported written is on
// the disk; the schema version in `PRAGMA user_version`, migrated forward when opened.
class SqliteRecords final : public RecordsStore {
 public:
  // How long a write waits for a lock that another process holds before it fails.
  static constexpr int kBusyTimeoutMs = 5000;
  // The schema this program writes.
  static constexpr int kSchemaVersion = 1;

  SqliteRecords(std::string path, bool create) : path_(std::move(path)), create_(create) {}
  ~SqliteRecords() override;

  bool Open(std::string& error) override;
  int MarkInterrupted(const std::string& station, const std::string& ended,
                      std::string& error) override;
  bool CanWrite(std::string& error) override;
  bool Begin(AttemptRecord& record, std::string& error) override;
  bool Complete(const AttemptRecord& record, std::string& error) override;
  bool List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
            std::string& error) override;
  bool Totals(RecordTotals& totals, std::string& error) override;

 private:
  // The file's schema version (PRAGMA user_version); one newer than this program's is refused.
  bool ReadSchemaVersion(int& schema, std::string& error);
  bool Exec(const char* sql, std::string& error);
  std::string Failure(const char* what) const;

  std::string path_;
  bool create_;
  sqlite3* db_ = nullptr;
};

}  // namespace tervane::station
