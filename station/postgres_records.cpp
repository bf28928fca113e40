#include "station/postgres_records.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "report/json_event_writer.h"

namespace tervane::station {
namespace {

// Each entry takes the schema from the version before it to its own (index + 1), as the SQLite
// records' steps do; `spool` and `local_attempt` are where a forwarded row came from.
const char* const kMigrations[] = {
    "CREATE TABLE attempts ("
    " attempt BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " station TEXT NOT NULL, slot TEXT NOT NULL, port TEXT NOT NULL,"
    " started TEXT NOT NULL, ended TEXT, seconds DOUBLE PRECISION,"
    " image TEXT NOT NULL, image_sha256 TEXT NOT NULL, protocol INTEGER, device_id INTEGER,"
    " name TEXT, pace TEXT, result TEXT NOT NULL, exit_status INTEGER, code INTEGER,"
    " message TEXT, guide TEXT, unit TEXT, serial TEXT, log TEXT,"
    " spool TEXT, local_attempt BIGINT, UNIQUE (spool, local_attempt));"
    "CREATE INDEX attempts_started ON attempts(started);"
    "CREATE INDEX attempts_result ON attempts(result);"
    "CREATE INDEX attempts_station ON attempts(station);",
};

// The schema version lives in the table's comment, so that a station's role needs rights on
// the records table alone.
constexpr const char* kCommentPrefix = "tervane station records, schema ";
// Serialises the creation and migration of the table between stations that start together.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(7465727661)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(7465727661)";

// The columns after the attempt id, in ReadRow's order.
constexpr const char* kOtherColumns =
    ", station, slot, port, started, ended, seconds, image, image_sha256, protocol, device_id,"
    " name, pace, result, exit_status, code, message, guide, unit, serial, log FROM attempts";

struct Result {
  PGresult* result = nullptr;
  explicit Result(PGresult* r) : result(r) {}
  ~Result() { PQclear(result); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool Is(ExecStatusType status) const { return result && PQresultStatus(result) == status; }
};

// Parameters in text form; nullopt is NULL.
class Params {
 public:
  void Text(const std::string& value) { values_.push_back(Clean(value)); }
  // Empty text is NULL, as in the SQLite records.
  void OptionalText(const std::string& value) {
    if (value.empty()) {
      values_.push_back(std::nullopt);
    } else {
      Text(value);
    }
  }
  void Number(std::optional<long long> value) {
    if (value) {
      values_.push_back(std::to_string(*value));
    } else {
      values_.push_back(std::nullopt);
    }
  }
  void Real(std::optional<double> value) {
    if (!value) {
      values_.push_back(std::nullopt);
      return;
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value).ptr;
    values_.push_back(std::string(buffer, end));
  }
  void Null() { values_.push_back(std::nullopt); }

  PGresult* Exec(PGconn* conn, const char* sql) const {
    std::vector<const char*> pointers;
    for (const auto& value : values_) pointers.push_back(value ? value->c_str() : nullptr);
    return PQexecParams(conn, sql, static_cast<int>(pointers.size()), nullptr, pointers.data(),
                        nullptr, nullptr, 0);
  }

 private:
  // PostgreSQL text holds valid UTF-8 without NUL; a child's log may hold any byte. A row that
  // the server refused would hold up every row after it, so such bytes become U+FFFD.
  static std::string Clean(const std::string& text) {
    if (report::IsValidUtf8(text) && text.find('\0') == std::string::npos) return text;
    std::string clean;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t length = 0;
      for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
        if (report::IsValidUtf8(std::string_view(text).substr(i, n))) {
          length = n;
          break;
        }
      }
      if (length == 0 || text[i] == '\0') {
        clean += "\xEF\xBF\xBD";
        ++i;
      } else {
        clean.append(text, i, length);
        i += length;
      }
    }
    return clean;
  }

  std::vector<std::optional<std::string>> values_;
};

std::string Value(PGresult* r, int row, int column) {
  return PQgetisnull(r, row, column) ? std::string() : std::string(PQgetvalue(r, row, column));
}
std::optional<int> OptionalInt(PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return std::nullopt;
  return std::atoi(PQgetvalue(r, row, column));
}

AttemptRecord ReadRow(PGresult* r, int row) {
  AttemptRecord a;
  a.attempt = std::strtoll(PQgetvalue(r, row, 0), nullptr, 10);
  a.station = Value(r, row, 1);
  a.slot = Value(r, row, 2);
  a.port = Value(r, row, 3);
  a.started = Value(r, row, 4);
  a.ended = Value(r, row, 5);
  if (!PQgetisnull(r, row, 6)) a.seconds = std::strtod(PQgetvalue(r, row, 6), nullptr);
  a.image = Value(r, row, 7);
  a.imageSha256 = Value(r, row, 8);
  a.protocol = OptionalInt(r, row, 9).value_or(0);
  a.deviceId = OptionalInt(r, row, 10).value_or(0);
  a.name = Value(r, row, 11);
  a.pace = Value(r, row, 12);
  a.result = Value(r, row, 13);
  a.exitStatus = OptionalInt(r, row, 14);
  a.code = OptionalInt(r, row, 15);
  a.message = Value(r, row, 16);
  a.guide = Value(r, row, 17);
  a.unit = Value(r, row, 18);
  a.serial = Value(r, row, 19);
  a.log = Value(r, row, 20);
  return a;
}

// libpq's messages run over several lines with tabs; the page shows one.
std::string Trimmed(const std::string& text) {
  std::string line;
  for (const char ch : text) {
    const bool space = ch == '\n' || ch == '\t' || ch == ' ';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : ch;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// SQLSTATE classes of failures that pass: connection exceptions, a server shutting down or
// starting, out of resources, a serialization failure.
bool TransientState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state.rfind("53", 0) == 0 ||
         state.rfind("40", 0) == 0;
}

}  // namespace

bool IsPostgresConnection(const std::string& db) {
  if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0) return true;
  // key=value strings: a keyword libpq knows, then '=' (a file path holds no such start).
  const std::size_t equals = db.find('=');
  if (equals == std::string::npos || db.find('/') < equals) return false;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(db.c_str(), &error);
  PQfreemem(error);
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

std::string ShownConnection(const std::string& connection) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
  PQfreemem(error);
  if (!options) return "(an unreadable connection string)";
  std::string user, host, port, dbname, sslmode;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    const std::string keyword = o->keyword;
    if (keyword == "user") user = o->val;
    if (keyword == "host" || (keyword == "hostaddr" && host.empty())) host = o->val;
    if (keyword == "port") port = o->val;
    if (keyword == "dbname") dbname = o->val;
    if (keyword == "sslmode") sslmode = o->val;
  }
  PQconninfoFree(options);
  std::string shown = "postgresql://";
  if (!user.empty()) shown += user + "@";
  shown += host;
  if (!port.empty()) shown += ":" + port;
  shown += "/" + dbname;
  if (!sslmode.empty()) shown += "?sslmode=" + sslmode;
  return shown;
}

PostgresRecords::~PostgresRecords() {
  PQfinish(conn_);
}

PostgresRecords::Failure PostgresRecords::LastFailure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool PostgresRecords::Fail(const std::string& what, PGresult* result, std::string& error) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const bool lost = !conn_ || PQstatus(conn_) == CONNECTION_BAD;
  failure_ = (lost || (state && TransientState(state))) ? Failure::kUnreachable : Failure::kRefused;
  std::string detail = result ? PQresultErrorMessage(result) : "";
  if (detail.empty() && conn_) detail = PQerrorMessage(conn_);
  error = "the records database " + shown_ + " " + (lost ? "cannot be reached" : what) + ": " +
          Trimmed(detail);
  if (state && std::string(state) == "42501") {
    error += " (the station's role needs INSERT and SELECT on the table attempts)";
  }
  if (lost) {
    lastConnectError_ = error;
    PQfinish(conn_);
    conn_ = nullptr;
  }
  return false;
}

PGconn* PostgresRecords::NewConnection(bool wait) const {
  // The expanded connection string overrides the defaults before it; client_encoding after it
  // holds, since every text this program sends is UTF-8.
  const char* const keywords[] = {"connect_timeout", "tcp_user_timeout", "application_name",
                                  "dbname",          "client_encoding",  nullptr};
  const char* const values[] = {kConnectTimeoutSeconds,
                                kTcpUserTimeoutMs,
                                "tervane-station",
                                connection_.c_str(),
                                "UTF8",
                                nullptr};
  return wait ? PQconnectdbParams(keywords, values, 1) : PQconnectStartParams(keywords, values, 1);
}

bool PostgresRecords::Connected() {
  Result quiet(PQexec(conn_, "SET client_min_messages = warning"));
  return true;
}

bool PostgresRecords::ConnectFailed(std::string& error) {
  const std::string detail = conn_ ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
  // The server answered and said no (login, unknown role or database, a certificate that does
  // not verify), or nothing answered. Server messages carry their severity; a server that is
  // starting or stopping answers too, but only for a moment.
  const bool starting = detail.find("the database system is") != std::string::npos;
  const bool needsPassword = conn_ && PQconnectionNeedsPassword(conn_);
  const bool refused =
      conn_ &&
      (needsPassword || (detail.find("FATAL") != std::string::npos && !starting) ||
       detail.find("SSL") != std::string::npos || detail.find("certificate") != std::string::npos);
  failure_ = refused ? Failure::kRefused : Failure::kUnreachable;
  error = "the records database " + shown_ +
          (refused ? " refused the login: " : " cannot be reached: ") + detail;
  if (needsPassword) error += " (give the password in PGPASSFILE, ~/.pgpass or PGPASSWORD)";
  lastConnectError_ = error;
  PQfinish(conn_);
  conn_ = nullptr;
  return false;
}

bool PostgresRecords::Connect(std::string& error) {
  PQfinish(conn_);
  conn_ = NewConnection(true);
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) return Connected();
  return ConnectFailed(error);
}

bool PostgresRecords::ConnectedOrConnect(std::string& error) {
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
  if (connectOnDemand_ && !connecting_) return Connect(error);
  error = lastConnectError_.empty() ? "the records database " + shown_ + " is not connected"
                                    : lastConnectError_;
  return false;
}

void PostgresRecords::SetConnectOnDemand(bool onDemand) {
  std::lock_guard lock(mutex_);
  connectOnDemand_ = onDemand;
}

bool PostgresRecords::connected() const {
  std::lock_guard lock(mutex_);
  return conn_ && !connecting_ && PQstatus(conn_) == CONNECTION_OK;
}

int PostgresRecords::socket() const {
  std::lock_guard lock(mutex_);
  return conn_ ? PQsocket(conn_) : -1;
}

PostgresRecords::Step PostgresRecords::StepFrom(PostgresPollingStatusType polling,
                                                std::string& error) {
  switch (polling) {
    case PGRES_POLLING_READING:
      return Step::kReading;
    case PGRES_POLLING_WRITING:
      return Step::kWriting;
    case PGRES_POLLING_OK:
      connecting_ = false;
      Connected();
      return Step::kDone;
    default:
      connecting_ = false;
      ConnectFailed(error);
      return Step::kFailed;
  }
}

PostgresRecords::Step PostgresRecords::StartConnect(std::string& error) {
  std::lock_guard lock(mutex_);
  PQfinish(conn_);
  conn_ = NewConnection(false);
  connecting_ = true;
  connectTimeoutMs_ = std::atoi(kConnectTimeoutSeconds) * 1000;
  if (PQconninfoOption* options = conn_ ? PQconninfo(conn_) : nullptr) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (std::string(o->keyword) == "connect_timeout" && o->val && std::atoi(o->val) > 0) {
        connectTimeoutMs_ = std::atoi(o->val) * 1000;
      }
    }
    PQconninfoFree(options);
  }
  if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) return StepFrom(PGRES_POLLING_FAILED, error);
  // As if the socket had just become writable: the first poll says what to wait for.
  return StepFrom(PGRES_POLLING_WRITING, error);
}

PostgresRecords::Step PostgresRecords::ContinueConnect(std::string& error) {
  std::lock_guard lock(mutex_);
  if (!conn_ || !connecting_) return StepFrom(PGRES_POLLING_FAILED, error);
  return StepFrom(PQconnectPoll(conn_), error);
}

void PostgresRecords::AbandonConnect(const std::string& why) {
  std::lock_guard lock(mutex_);
  PQfinish(conn_);
  conn_ = nullptr;
  connecting_ = false;
  failure_ = Failure::kUnreachable;
  lastConnectError_ = why;
}

bool PostgresRecords::Migrate(std::string& error) {
  const char* const versionSql =
      "SELECT to_regclass('attempts') IS NOT NULL, obj_description(to_regclass('attempts'),"
      " 'pg_class')";
  const auto readVersion = [&](int& version) {
    Result r(PQexec(conn_, versionSql));
    if (!r.Is(PGRES_TUPLES_OK)) return Fail("cannot be read", r.result, error);
    version = 0;
    if (std::string(PQgetvalue(r.result, 0, 0)) != "t") return true;
    const std::string comment = Value(r.result, 0, 1);
    if (comment.rfind(kCommentPrefix, 0) != 0) {
      failure_ = Failure::kRefused;
      error = "the records database " + shown_ +
              " has a table attempts that does not hold station records";
      return false;
    }
    version = std::atoi(comment.c_str() + std::char_traits<char>::length(kCommentPrefix));
    return true;
  };
  int version = 0;
  if (!readVersion(version)) return false;
  if (version > kSchemaVersion) {
    failure_ = Failure::kRefused;
    error = "the records in " + shown_ + " have schema version " + std::to_string(version) +
            ", newer than this program's " + std::to_string(kSchemaVersion);
    return false;
  }
  if (version == kSchemaVersion) return true;

  // A session lock, taken before the transaction: a transaction that starts after another
  // station's commit sees its table (one begun before might keep a stale catalogue entry).
  Result lock(PQexec(conn_, kMigrationLock));
  if (!lock.Is(PGRES_TUPLES_OK)) return Fail("cannot be prepared", lock.result, error);
  const auto unlockAfter = [&](bool ok) {
    if (!ok && conn_) Result rollback(PQexec(conn_, "ROLLBACK"));
    if (conn_) Result unlock(PQexec(conn_, kMigrationUnlock));
    return ok;
  };
  Result begin(PQexec(conn_, "BEGIN"));
  if (!begin.Is(PGRES_COMMAND_OK)) {
    return unlockAfter(Fail("cannot be prepared", begin.result, error));
  }
  // Another station may have done it while this one waited for the lock.
  if (!readVersion(version)) return unlockAfter(false);
  for (; version < kSchemaVersion; ++version) {
    const std::string step = std::string(kMigrations[version]) + "COMMENT ON TABLE attempts IS '" +
                             kCommentPrefix + std::to_string(version + 1) + "';";
    Result r(PQexec(conn_, step.c_str()));
    if (!r.Is(PGRES_COMMAND_OK)) {
      const std::string verb = version == 0 ? "cannot be given its table attempts"
                                            : "cannot be migrated to this program's schema";
      return unlockAfter(Fail(verb + " (its owner must open it once)", r.result, error));
    }
  }
  Result commit(PQexec(conn_, "COMMIT"));
  if (!commit.Is(PGRES_COMMAND_OK)) {
    return unlockAfter(Fail("cannot be prepared", commit.result, error));
  }
  return unlockAfter(true);
}

bool PostgresRecords::Open(std::string& error) {
  std::lock_guard lock(mutex_);
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection_.c_str(), &parseError);
  if (!options) {
    failure_ = Failure::kRefused;
    error = "--db is not a PostgreSQL connection string: " +
            Trimmed(parseError ? parseError : "out of memory");
    PQfreemem(parseError);
    return false;
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::string(o->keyword) == "password" && o->val && *o->val) password = true;
  }
  PQconninfoFree(options);
  if (password) {
    failure_ = Failure::kRefused;
    error = "the connection string for " + shown_ +
            " holds a password, which the command line would show to every user of this"
            " computer: put it in PGPASSFILE, ~/.pgpass or PGPASSWORD instead";
    return false;
  }
  if (!Connect(error) || !Migrate(error)) return false;
  failure_ = Failure::kNone;
  return true;
}

bool PostgresRecords::Prepare(std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error) || !Migrate(error)) return false;
  failure_ = Failure::kNone;
  return true;
}

bool PostgresRecords::CheckRights(std::string& error) {
  Result r(PQexec(conn_,
                  "SELECT current_user, has_table_privilege('attempts', 'INSERT'),"
                  " has_table_privilege('attempts', 'SELECT')"));
  if (!r.Is(PGRES_TUPLES_OK)) return Fail("cannot be read", r.result, error);
  if (std::string(PQgetvalue(r.result, 0, 1)) == "t" &&
      std::string(PQgetvalue(r.result, 0, 2)) == "t") {
    return true;
  }
  failure_ = Failure::kRefused;
  error = "the records database " + shown_ + " refuses role " + Value(r.result, 0, 0) +
          " the right to write records: it needs INSERT and SELECT on the table attempts";
  return false;
}

bool PostgresRecords::CanWrite(std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error) || !CheckRights(error)) return false;
  failure_ = Failure::kNone;
  return true;
}

int PostgresRecords::MarkInterrupted(const std::string& station, const std::string& ended,
                                     std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error)) return -1;
  Params p;
  p.Text(ended);
  p.Text(station);
  Result r(p.Exec(conn_,
                  "UPDATE attempts SET result='interrupted', ended=$1,"
                  " message='the station ended during the attempt'"
                  " WHERE result='running' AND station=$2"));
  if (!r.Is(PGRES_COMMAND_OK)) {
    Fail("cannot be written", r.result, error);
    return -1;
  }
  return std::atoi(PQcmdTuples(r.result));
}

bool PostgresRecords::Begin(AttemptRecord& a, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error)) return false;
  Params p;
  p.Text(a.station);
  p.Text(a.slot);
  p.Text(a.port);
  p.Text(a.started);
  p.Text(a.image);
  p.Text(a.imageSha256);
  p.Number(a.protocol);
  p.Number(a.deviceId);
  p.Text(a.name);
  p.Text(a.pace);
  p.OptionalText(a.serial);
  Result r(p.Exec(conn_,
                  "INSERT INTO attempts (station, slot, port, started, image, image_sha256,"
                  " protocol, device_id, name, pace, result, serial)"
                  " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 'running', $11)"
                  " RETURNING attempt"));
  if (!r.Is(PGRES_TUPLES_OK)) return Fail("cannot be written", r.result, error);
  a.attempt = std::strtoll(PQgetvalue(r.result, 0, 0), nullptr, 10);
  a.result = "running";
  return true;
}

bool PostgresRecords::Complete(const AttemptRecord& a, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error)) return false;
  Params p;
  p.Number(a.attempt);
  p.Text(a.ended);
  p.Real(a.seconds);
  p.Text(a.result);
  p.Number(a.exitStatus);
  p.Number(a.code);
  p.OptionalText(a.message);
  p.OptionalText(a.guide);
  p.OptionalText(a.unit);
  p.OptionalText(a.log);
  Result r(p.Exec(conn_,
                  "UPDATE attempts SET ended=$2, seconds=$3, result=$4, exit_status=$5, code=$6,"
                  " message=$7, guide=$8, unit=$9, log=$10 WHERE attempt=$1"));
  if (!r.Is(PGRES_COMMAND_OK)) return Fail("cannot be written", r.result, error);
  if (std::string(PQcmdTuples(r.result)) != "1") {
    failure_ = Failure::kRefused;
    error = "the records database " + shown_ + " has no attempt " + std::to_string(a.attempt);
    return false;
  }
  return true;
}

bool PostgresRecords::Forward(const std::string& spool, const std::vector<AttemptRecord>& rows,
                              std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error)) return false;
  Result begin(PQexec(conn_, "BEGIN"));
  if (!begin.Is(PGRES_COMMAND_OK)) return Fail("cannot be written", begin.result, error);
  for (const AttemptRecord& a : rows) {
    Params p;
    p.Text(spool);
    p.Number(a.attempt);
    p.Text(a.station);
    p.Text(a.slot);
    p.Text(a.port);
    p.Text(a.started);
    p.OptionalText(a.ended);
    p.Real(a.seconds);
    p.Text(a.image);
    p.Text(a.imageSha256);
    p.Number(a.protocol);
    p.Number(a.deviceId);
    p.OptionalText(a.name);
    p.OptionalText(a.pace);
    p.Text(a.result);
    p.Number(a.exitStatus);
    p.Number(a.code);
    p.OptionalText(a.message);
    p.OptionalText(a.guide);
    p.OptionalText(a.unit);
    p.OptionalText(a.serial);
    p.OptionalText(a.log);
    Result r(p.Exec(conn_,
                    "INSERT INTO attempts (spool, local_attempt, station, slot, port, started,"
                    " ended, seconds, image, image_sha256, protocol, device_id, name, pace,"
                    " result, exit_status, code, message, guide, unit, serial, log)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15,"
                    " $16, $17, $18, $19, $20, $21, $22)"
                    " ON CONFLICT (spool, local_attempt) DO NOTHING"));
    if (!r.Is(PGRES_COMMAND_OK)) {
      Fail("cannot be written", r.result, error);
      if (conn_) Result rollback(PQexec(conn_, "ROLLBACK"));
      return false;
    }
  }
  Result commit(PQexec(conn_, "COMMIT"));
  if (!commit.Is(PGRES_COMMAND_OK)) return Fail("cannot be written", commit.result, error);
  failure_ = Failure::kNone;
  return true;
}

bool PostgresRecords::List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
                           std::string& error) {
  return List(query, false, rows, error);
}

bool PostgresRecords::ListAsStation(const RecordQuery& query, std::vector<AttemptRecord>& rows,
                                    std::string& error) {
  return List(query, true, rows, error);
}

bool PostgresRecords::List(const RecordQuery& query, bool localIds,
                           std::vector<AttemptRecord>& rows, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error)) return false;
  Params p;
  p.OptionalText(query.since);
  p.OptionalText(query.station);
  if (query.limit > 0) {
    p.Number(query.limit);
  } else {
    p.Null();
  }
  // The newest `limit` rows, then turned oldest first.
  const std::string sql = std::string("SELECT ") +
                          (localIds ? "coalesce(local_attempt, attempt)" : "attempt") +
                          kOtherColumns +
                          " WHERE ($1::text IS NULL OR started >= $1)"
                          " AND ($2::text IS NULL OR station = $2) ORDER BY attempt DESC LIMIT $3";
  Result r(p.Exec(conn_, sql.c_str()));
  if (!r.Is(PGRES_TUPLES_OK)) return Fail("cannot be read", r.result, error);
  rows.clear();
  for (int i = PQntuples(r.result) - 1; i >= 0; --i) rows.push_back(ReadRow(r.result, i));
  return true;
}

bool PostgresRecords::Totals(RecordTotals& totals, std::string& error) {
  return Totals("", totals, error);
}

bool PostgresRecords::Totals(const std::string& station, RecordTotals& totals, std::string& error) {
  std::lock_guard lock(mutex_);
  if (!ConnectedOrConnect(error)) return false;
  Params p;
  p.OptionalText(station);
  Result r(p.Exec(conn_,
                  "SELECT count(*) FILTER (WHERE result = 'completed'),"
                  " count(*) FILTER (WHERE result NOT IN ('completed', 'running'))"
                  " FROM attempts WHERE $1::text IS NULL OR station = $1"));
  if (!r.Is(PGRES_TUPLES_OK)) return Fail("cannot be read", r.result, error);
  totals.completed = std::strtoll(PQgetvalue(r.result, 0, 0), nullptr, 10);
  totals.failed = std::strtoll(PQgetvalue(r.result, 0, 1), nullptr, 10);
  return true;
}

}  // namespace tervane::station
