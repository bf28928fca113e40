#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The station's records: one row per attempt, written when it starts and completed when it
// ends. One interface, so that another database can stand behind it; SQLite is the one built.
namespace tervane::station {

struct AttemptRecord {
  std::int64_t attempt = 0;  // given by the store when the row is begun
  std::string station;
  std::string slot;
  std::string port;
  std::string started;  // ISO 8601 with offset
  std::string ended;    // "" while running
  std::optional<double> seconds;
  std::string image;  // the file's name
  std::string imageSha256;
  int protocol = 0;
  int deviceId = 0;
  std::string name;
  std::string pace;    // "default" or "fast"
  std::string result;  // running, completed, failed, refused, stopped, interrupted
  std::optional<int> exitStatus;
  std::optional<int> code;
  std::string message;
  std::string guide;
  std::string unit;
  std::string serial;
  std::string log;
};

// The column names, in the order of the CSV and of the JSON keys.
const std::vector<std::string>& RecordColumns();

struct RecordQuery {
  std::string since;  // ISO date or date-time; "" for all
  int limit = 0;      // the newest `limit` rows; 0 for all
  // One station's rows; "" for all. (= {}: queries written {since, limit} stay warning-free.)
  std::string station = {};
};

struct RecordTotals {
  std::int64_t completed = 0;
  std::int64_t failed = 0;  // every attempt that ended otherwise
};

class RecordsStore {
 public:
  virtual ~RecordsStore() = default;
  // Creates the records or migrates them forward to this program's schema.
  virtual bool Open(std::string& error) = 0;
  // Marks the rows an earlier process of station `station` left running as interrupted, ended
  // at `ended`; how many, or -1.
  virtual int MarkInterrupted(const std::string& station, const std::string& ended,
                              std::string& error) = 0;
  // Whether a row can be written now (after a write failed).
  virtual bool CanWrite(std::string& error) = 0;
  // Writes the row of an attempt that starts (result "running"), giving it its id.
  virtual bool Begin(AttemptRecord& record, std::string& error) = 0;
  // Completes the row of an attempt that ended.
  virtual bool Complete(const AttemptRecord& record, std::string& error) = 0;
  // Rows in attempt order (oldest first).
  virtual bool List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
                    std::string& error) = 0;
  virtual bool Totals(RecordTotals& totals, std::string& error) = 0;
};

// The store for `--db`: a PostgreSQL URI (postgresql://, postgres://) or key=value connection
// string (the database must exist; its table is created on first use), else a file path
// (SQLite). Nothing is opened yet. `create`: a file that does not exist is created (the
// station) rather than refused (reading the records). A station given a PostgreSQL database
// writes through a RecordForwarder (station/record_forwarder.h), not this store alone.
std::unique_ptr<RecordsStore> MakeRecordsStore(const std::string& db, bool create,
                                               std::string& error);

// The records as CSV (header line, then one line a row) and as JSON Lines.
std::string RecordsCsv(const std::vector<AttemptRecord>& rows);
std::string RecordJson(const AttemptRecord& row);
std::string RecordsJsonLines(const std::vector<AttemptRecord>& rows);

// The local time as ISO 8601 with its offset, e.g. 2026-05-04T13:02:11+02:00.
std::string IsoNow();

}  // namespace tervane::station
