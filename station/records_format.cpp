/*
 * Turns attempt records into CSV and JSON Lines, stamps the local time and picks the store for a
 * database argument. RecordsCsv writes RecordColumns as its header and then the result of Values
 * for each row, matched by position alone. RecordJson names its keys itself, so a new column has
 * to be added in all three places.
 */
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "report/json_event_writer.h"
#include "station/postgres_records.h"
#include "station/records_store.h"
#include "station/sqlite_records.h"

namespace tervane::station {
namespace {

// Every column's value as text, in RecordColumns' order; nullopt for a null.
std::vector<std::optional<std::string>> Values(const AttemptRecord& r) {
  // protocol and deviceId are plain ints, so a 0 there is written as "0"; only an unset optional
  // gives null.
  const auto number = [](std::optional<int> value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::to_string(*value);
  };
  const auto text = [](const std::string& value) -> std::optional<std::string> {
    if (value.empty()) return std::nullopt;
    return value;
  };
  std::optional<std::string> seconds;
  if (r.seconds) {
    char buffer[32];
    // Three decimals in CSV, so 12.3456 becomes 12.346; RecordJson passes on the unrounded double.
    std::snprintf(buffer, sizeof buffer, "%.3f", *r.seconds);
    seconds = buffer;
  }
  return {std::to_string(r.attempt), r.station,      r.slot,          r.port,
          r.started,                 text(r.ended),  seconds,         r.image,
          r.imageSha256,             number(r.protocol), number(r.deviceId), text(r.name),
          text(r.pace),              r.result,       number(r.exitStatus), number(r.code),
          text(r.message),           text(r.guide),  text(r.unit),    text(r.serial),
          text(r.log)};
}

// Quotes only when a comma, quote or line break requires it, doubling inner quotes: 5" disk, red
// becomes "5"" disk, red".
std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char ch : value) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + '"';
}

}  // namespace

const std::vector<std::string>& RecordColumns() {
  // Built once, on the first call, so the returned reference stays valid until the program ends.
  static const std::vector<std::string> columns = {
      "attempt",   "station", "slot",   "port",    "started",  "ended",   "seconds",
      "image",     "image_sha256", "protocol", "device_id", "name", "pace", "result",
      "exit_status", "code",  "message", "guide",  "unit",     "serial",  "log"};
  return columns;
}

std::string RecordsCsv(const std::vector<AttemptRecord>& rows) {
  std::string csv;
  for (const std::string& column : RecordColumns()) {
    // An empty csv marks the first column. The rows need their own flag, since the text already
    // holds the header by then.
    csv += (csv.empty() ? "" : ",") + column;
  }
  csv += "\r\n";
  for (const AttemptRecord& row : rows) {
    bool first = true;
    for (const auto& value : Values(row)) {
      if (!first) csv += ',';
      first = false;
      if (value) csv += CsvField(*value);
    }
    csv += "\r\n";
  }
  return csv;
}

// dump() throws on text that is not valid UTF-8, so the strings assigned directly must be valid;
// the others go through report::PutText.
std::string RecordJson(const AttemptRecord& r) {
  nlohmann::json object = nlohmann::json::object();
  object["attempt"] = r.attempt;
  report::PutText(object, "station", r.station);
  report::PutText(object, "slot", r.slot);
  report::PutText(object, "port", r.port);
  object["started"] = r.started;
  // Both branches are made json because ?: needs one type. A running attempt gets null here, not
  // "".
  object["ended"] = r.ended.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.ended);
  object["seconds"] = r.seconds ? nlohmann::json(*r.seconds) : nlohmann::json(nullptr);
  report::PutText(object, "image", r.image);
  object["image_sha256"] = r.imageSha256;
  object["protocol"] = r.protocol;
  object["device_id"] = r.deviceId;
  report::PutText(object, "name", r.name);
  object["pace"] = r.pace;
  object["result"] = r.result;
  object["exit_status"] = r.exitStatus ? nlohmann::json(*r.exitStatus) : nlohmann::json(nullptr);
  object["code"] = r.code ? nlohmann::json(*r.code) : nlohmann::json(nullptr);
  report::PutText(object, "message", r.message);
  report::PutText(object, "guide", r.guide);
  report::PutText(object, "unit", r.unit);
  report::PutText(object, "serial", r.serial);
  report::PutText(object, "log", r.log);
  return object.dump();
}

// dump() without an indent escapes line breaks inside strings, so a message of several lines still
// takes one line.
std::string RecordsJsonLines(const std::vector<AttemptRecord>& rows) {
  std::string lines;
  for (const AttemptRecord& row : rows) lines += RecordJson(row) + '\n';
  return lines;
}

std::string IsoNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is in seconds east of UTC. The sign is printed separately from the absolute value:
  // -12600 gives -210 minutes and then "-03:30". The modulo keeps the hours to two digits, so the
  // zone fits its buffer.
  const int offset = static_cast<int>(local.tm_gmtoff / 60);
  const int minutes = std::abs(offset) % (24 * 60);
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(stamp) + zone;
}

std::unique_ptr<RecordsStore> MakeRecordsStore(const std::string& db, bool create,
                                               std::string& error) {
  // Tested first, because a connection string would otherwise be taken as a file path. `create`
  // matters to SQLite only.
  if (IsPostgresConnection(db)) return std::make_unique<PostgresRecords>(db);
  if (db.empty()) {
    error = "--db needs a file";
    return nullptr;
  }
  return std::make_unique<SqliteRecords>(db, create);
}

}  // namespace tervane::station
