/*
 * Attempts are written to a local SQLite spool first and copied to PostgreSQL from the event loop.
 * Begin and Complete write through spool_, triggers note each ended attempt in forward_queue, and
 * Pump moves one batch at a time: ReadBatch, then Forward, then Acknowledge. Schedule brings the
 * next Pump, while Connect and Connecting carry a connection forward until it ends in Pump or in
 * Failed, which sets the retry. The state in status_ decides whether attempts may start and where
 * List and Totals read. Open comes before the other calls, because it opens queue_ and fills
 * spoolId_.
 */
#include "station/record_forwarder.h"

#include <algorithm>
#include <random>

namespace tervane::station {
namespace {

// The queue beside the spool's rows. A row enters it when its attempt ends (or when it is
// written already ended) in the statement that ends it; created over an existing spool, the
// queue takes every ended row the spool holds, so a station's history reaches the database too.
constexpr const char* kQueueSchema =
    "CREATE TABLE forward_spool (id TEXT NOT NULL);"
    "CREATE TABLE forward_queue (attempt INTEGER PRIMARY KEY);"
    "INSERT INTO forward_queue SELECT attempt FROM attempts WHERE result <> 'running';"
    "CREATE TRIGGER forward_ended AFTER UPDATE OF result ON attempts"
    " WHEN NEW.result <> 'running'"
    " BEGIN INSERT OR IGNORE INTO forward_queue VALUES (NEW.attempt); END;"
    "CREATE TRIGGER forward_written_ended AFTER INSERT ON attempts"
    " WHEN NEW.result <> 'running'"
    " BEGIN INSERT OR IGNORE INTO forward_queue VALUES (NEW.attempt); END;";

// The columns stand in RecordColumns' order. The join passes over a queue entry whose attempt row
// is gone, so such an entry takes no place in the batch.
constexpr const char* kBatchSql =
    "SELECT a.attempt, a.station, a.slot, a.port, a.started, a.ended, a.seconds, a.image,"
    " a.image_sha256, a.protocol, a.device_id, a.name, a.pace, a.result, a.exit_status, a.code,"
    " a.message, a.guide, a.unit, a.serial, a.log"
    " FROM forward_queue q JOIN attempts a ON a.attempt = q.attempt ORDER BY q.attempt LIMIT ?1";

// Finalizes on every return path. sqlite3_finalize accepts null, so a failed prepare needs no case
// of its own. Keep it uncopied, or two owners would finalize one statement.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// SQL NULL becomes "". The text is fetched before its length, so that the byte count is that of
// the UTF-8 form.
std::string Text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}


// Four 32-bit words give 32 hex digits, the lowest four bits of each word first: 0x1234ABCD
// appends "dcba4321". OpenQueue puts the result between SQL quotes, which works because it holds
// hex digits only.
std::string RandomId() {
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) id += kDigits[word & 0xF];
  }
  return id;
}

// kNone maps to kUnreachable too, so a failure without a noted cause is retried and does not stop
// attempts.
RecordForwarder::State StateOf(PostgresRecords::Failure failure) {
  return failure == PostgresRecords::Failure::kRefused ? RecordForwarder::State::kRefused
                                                       : RecordForwarder::State::kUnreachable;
}

}  // namespace

const char* RecordForwarder::StateName(State state) {
  switch (state) {
    case State::kConnecting:
      return "connecting";
    case State::kReachable:
      return "reachable";
    case State::kUnreachable:
      return "unreachable";
    case State::kRefused:
      return "refused";
  }
  return "connecting";
}

RecordForwarder::RecordForwarder(std::string spoolPath, std::string connection, std::string station,
                                 platform::EventLoop& loop, platform::EventLoop::TimerId timerId)
    : spoolPath_(std::move(spoolPath)),
      station_(std::move(station)),
      loop_(loop),
      timerId_(timerId),
      spool_(spoolPath_, true),
      shared_(std::move(connection)) {
  status_.database = shared_.shown();
}

RecordForwarder::~RecordForwarder() {
  *alive_ = false;
  // The watch and the timer hold a bare `this`, so both must go before the object does. A Pump
  // already posted holds a weak_ptr instead, which no longer locks once alive_ is destroyed.
  StopWatching();
  loop_.KillTimer(timerId_);
  sqlite3_close(queue_);
}

// sqlite3_open_v2 leaves the handle null only when it cannot allocate it; after other failures the
// handle still carries the message. Call this before any further statement on queue_, even a
// ROLLBACK, as that may replace the message.
std::string RecordForwarder::SpoolFailure(const char* what) const {
  return "the spool at " + spoolPath_ + " cannot be " + what + ": " +
         (queue_ ? sqlite3_errmsg(queue_) : "out of memory");
}

// Needs spool_ open first: the file is not created here, and the triggers refer to its attempts
// table. SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so queue_ must stay on one thread.
bool RecordForwarder::OpenQueue(std::string& error) {
  if (sqlite3_open_v2(spoolPath_.c_str(), &queue_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    error = SpoolFailure("opened");
    return false;
  }
  sqlite3_busy_timeout(queue_, SqliteRecords::kBusyTimeoutMs);
  const auto exec = [&](const std::string& sql) {
    if (sqlite3_exec(queue_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = SpoolFailure("prepared for forwarding");
    sqlite3_exec(queue_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  if (!exec("PRAGMA synchronous=FULL; BEGIN IMMEDIATE")) return false;
  Statement exists;
  sqlite3_prepare_v2(queue_, "SELECT count(*) FROM sqlite_master WHERE name='forward_queue'", -1,
                     &exists.stmt, nullptr);
  if (!exists.stmt || sqlite3_step(exists.stmt) != SQLITE_ROW) {
    error = SpoolFailure("read");
    sqlite3_exec(queue_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // Tables, earlier rows, triggers and id are committed together, so a queue that exists also has
  // its id.
  if (sqlite3_column_int(exists.stmt, 0) == 0) {
    if (!exec(std::string(kQueueSchema) + "INSERT INTO forward_spool VALUES ('" + RandomId() +
              "')")) {
      return false;
    }
  }
  Statement id;
  sqlite3_prepare_v2(queue_, "SELECT id FROM forward_spool", -1, &id.stmt, nullptr);
  if (!id.stmt || sqlite3_step(id.stmt) != SQLITE_ROW) {
    error = SpoolFailure("read");
    sqlite3_exec(queue_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // Read back from the table rather than kept from RandomId, so a later run uses the id of the
  // first. A new id would make resent rows look new to the database.
  spoolId_ = Text(id.stmt, 0);
  return exec("COMMIT");
}

bool RecordForwarder::Open(std::string& error) {
  if (!spool_.Open(error) || !OpenQueue(error)) return false;
  Update(State::kConnecting, "");
  // Waiting for the database is allowed once, before the station starts; from then on only the
  // loop connects, without waiting, and every other call fails at once while it is away.
  const bool opened = shared_.Open(error);
  shared_.SetConnectOnDemand(false);
  if (!opened) {
    if (shared_.LastFailure() == PostgresRecords::Failure::kRefused) return false;
    Failed(State::kUnreachable, error);
    return true;
  }
  sharedOpened_ = true;
  std::string refusal;
  // Unlike a refusal from shared_.Open, one found here lets the station start. Begin then holds
  // attempts back until a later Pump finds that the role may write.
  if (!shared_.CanWrite(refusal)) {
    Failed(StateOf(shared_.LastFailure()), refusal);
    return true;
  }
  Update(State::kReachable, "");
  Schedule(0);
  return true;
}

// Zero posts the Pump instead of calling it, so Complete returns before any network work.
// pumpScheduled_ folds requests together: three attempts ending before the loop turns lead to one
// posted Pump.
void RecordForwarder::Schedule(std::uint32_t ms) {
  if (ms > 0) {
    loop_.SetTimer(timerId_, ms, [this](platform::EventLoop::TimerId) { Pump(); });
    return;
  }
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) Pump();
  });
}

// The current wait is used before it is doubled, so failures in a row wait 1, 2, 4, 8, 16, 32 and
// then 60 seconds, where 64 is cut to kLastRetryMs.
void RecordForwarder::Failed(State state, const std::string& error) {
  Update(state, error);
  Schedule(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
}

// Zero means no watch, so a repeated call does nothing.
void RecordForwarder::StopWatching() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
}

void RecordForwarder::Connect() {
  std::string error;
  const PostgresRecords::Step step = shared_.StartConnect(error);
  connecting_ = true;
  const int timeoutMs = shared_.connectTimeoutMs();
  // Armed before Connecting is called: a step that is already final ends there and kills this
  // timer. Armed afterwards, it would run with no connection under way. The retry shares the same
  // id.
  loop_.SetTimer(timerId_, static_cast<std::uint32_t>(timeoutMs),
                 [this, timeoutMs](platform::EventLoop::TimerId) {
                   StopWatching();
                   const std::string why = "the records database " + shared_.shown() +
                                           " cannot be reached: no answer within " +
                                           std::to_string(timeoutMs / 1000) + " s";
                   shared_.AbandonConnect(why);
                   Connecting(PostgresRecords::Step::kFailed, why);
                 });
  Connecting(step, error);
}

// Runs once per step, calling itself from the watch. The old watch is dropped each time because
// libpq may want the other direction, or another socket, for the next step.
void RecordForwarder::Connecting(PostgresRecords::Step step, std::string error) {
  StopWatching();
  if (step == PostgresRecords::Step::kReading || step == PostgresRecords::Step::kWriting) {
    const unsigned events = step == PostgresRecords::Step::kReading
                                ? platform::EventLoop::kReadable
                                : platform::EventLoop::kWritable;
    watch_ = loop_.Watch(shared_.socket(), events, [this](unsigned) {
      std::string failure;
      const PostgresRecords::Step next = shared_.ContinueConnect(failure);
      Connecting(next, failure);
    });
    // Still under way: connecting_ stays set and the time-out stays armed until the socket is
    // ready.
    if (watch_ != 0) return;
    error = "the records database " + shared_.shown() +
            " cannot be reached: this event loop cannot wait for a connection";
    shared_.AbandonConnect(error);
    step = PostgresRecords::Step::kFailed;
  }
  // Cleared before Pump, which returns at once while it is set. The time-out is killed before
  // Failed can set the retry under the same id.
  connecting_ = false;
  loop_.KillTimer(timerId_);
  if (step == PostgresRecords::Step::kDone) return Pump();
  Failed(StateOf(shared_.LastFailure()), error);
}

void RecordForwarder::Pump() {
  // Cleared first, so that a Schedule(0) made during this run posts a new Pump.
  pumpScheduled_ = false;
  // A connection on its way decides what comes next.
  if (connecting_) return;
  // Stays below the connecting_ check, since during a connection this timer is its time-out.
  loop_.KillTimer(timerId_);
  // Connecting calls Pump again when the connection is made, and the run then gets past this line.
  if (!shared_.connected()) return Connect();
  std::string error;
  // Reached with the flag unset when the database did not answer in Open. Once set, it stays set,
  // so later reconnections skip the migration.
  if (!sharedOpened_) {
    if (!shared_.Prepare(error)) return Failed(StateOf(shared_.LastFailure()), error);
    sharedOpened_ = true;
  }
  // After a failure, the rights are asked again first: a role refused INSERT must not start
  // attempts again until it may write.
  if (status().state != State::kReachable && !shared_.CanWrite(error)) {
    return Failed(StateOf(shared_.LastFailure()), error);
  }
  std::vector<AttemptRecord> rows;
  // A spool error is not the database's, so the state stays kReachable: attempts are not refused
  // and reads still go to the database, while the error is shown and the timer retries.
  if (!ReadBatch(rows, error)) return Failed(State::kReachable, error);
  if (!rows.empty()) {
    if (!shared_.Forward(spoolId_, rows, error)) {
      return Failed(StateOf(shared_.LastFailure()), error);
    }
    if (!Acknowledge(rows, error)) return Failed(State::kReachable, error);
  }
  // Reset only after a whole run succeeds, so a database that accepts connections but fails each
  // Forward still meets growing waits.
  retryMs_ = kFirstRetryMs;
  Update(State::kReachable, "");
  // Whenever rows wait, a pump is due: rows another station queued meanwhile in a spool they
  // share are sent by whichever comes first (the other's acknowledgement empties the count).
  if (static_cast<int>(rows.size()) == kBatchRows) {
    // A full batch may have more behind it: 120 rows go as 50, 50 and 20. Exactly 50 cost one
    // further, empty run.
    Schedule(0);
  } else if (status().waiting > 0) {
    Schedule(kFirstRetryMs);
  }
}

bool RecordForwarder::ReadBatch(std::vector<AttemptRecord>& rows, std::string& error) {
  Statement s;
  sqlite3_prepare_v2(queue_, kBatchSql, -1, &s.stmt, nullptr);
  if (!s.stmt) {
    error = SpoolFailure("read");
    return false;
  }
  sqlite3_bind_int(s.stmt, 1, kBatchRows);
  int step;
  while ((step = sqlite3_step(s.stmt)) == SQLITE_ROW) rows.push_back(ReadAttemptRow(s.stmt));
  // Any other end of the loop is an error, and rows may then be partly filled; Pump leaves them
  // unsent.
  if (step != SQLITE_DONE) {
    error = SpoolFailure("read");
    return false;
  }
  // A queued attempt whose row someone removed from the spool has nothing left to send.
  if (rows.empty()) {
    // Left in place, such entries would keep the waiting count above zero and a Pump due every
    // second. The result is ignored, as a later empty batch tries again.
    sqlite3_exec(queue_,
                 "DELETE FROM forward_queue WHERE attempt NOT IN (SELECT attempt FROM attempts)",
                 nullptr, nullptr, nullptr);
  }
  return true;
}

// Deletes by id, so attempts that ended after ReadBatch stay queued. An id another station has
// already removed matches nothing and still counts as success.
bool RecordForwarder::Acknowledge(const std::vector<AttemptRecord>& rows, std::string& error) {
  if (sqlite3_exec(queue_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = SpoolFailure("written");
    return false;
  }
  Statement s;
  sqlite3_prepare_v2(queue_, "DELETE FROM forward_queue WHERE attempt = ?1", -1, &s.stmt, nullptr);
  bool ok = s.stmt != nullptr;
  for (std::size_t i = 0; ok && i < rows.size(); ++i) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(s.stmt);
    sqlite3_bind_int64(s.stmt, 1, rows[i].attempt);
    ok = sqlite3_step(s.stmt) == SQLITE_DONE;
  }
  if (ok && sqlite3_exec(queue_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = SpoolFailure("written");
  sqlite3_exec(queue_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// The count starts at -1, which stands for a failed query; the last known count is then kept.
void RecordForwarder::Update(State state, const std::string& error) {
  std::int64_t waiting = -1;
  Statement s;
  sqlite3_prepare_v2(queue_, "SELECT count(*) FROM forward_queue", -1, &s.stmt, nullptr);
  if (s.stmt && sqlite3_step(s.stmt) == SQLITE_ROW) waiting = sqlite3_column_int64(s.stmt, 0);
  Status now;
  {
    std::lock_guard lock(statusMutex_);
    if (waiting < 0) waiting = status_.waiting;
    const bool same =
        status_.state == state && status_.error == error && status_.waiting == waiting;
    status_.state = state;
    status_.error = error;
    status_.waiting = waiting;
    if (same) return;
    now = status_;
  }
  // Called with a copy after the lock is released, so the handler may call status() without a
  // deadlock.
  if (onStatus_) onStatus_(now);
}

RecordForwarder::Status RecordForwarder::status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

// onStatus_ has no lock, hence the loop's thread. Set it before Open to hear how that went.
void RecordForwarder::SetStatusHandler(std::function<void(const Status&)> handler) {
  onStatus_ = std::move(handler);
}

int RecordForwarder::MarkInterrupted(const std::string& station, const std::string& ended,
                                     std::string& error) {
  const int marked = spool_.MarkInterrupted(station, ended, error);
  if (marked > 0) {
    // Marking moves result away from 'running', so the trigger has queued these rows. Passing the
    // same state back to Update refreshes just the count.
    const Status now = status();
    Update(now.state, now.error);
    if (now.state == State::kReachable) Schedule(0);
  }
  return marked;
}

// Answers from the last known state without asking the database. A refusal is tested again by Pump
// on its timer.
bool RecordForwarder::CanWrite(std::string& error) {
  if (!spool_.CanWrite(error)) return false;
  const Status now = status();
  if (now.state != State::kRefused) return true;
  error = now.error;
  return false;
}

bool RecordForwarder::Begin(AttemptRecord& record, std::string& error) {
  // No attempt starts while the database refuses this station's rows, as when the spool
  // cannot be written: the caller shows why and asks CanWrite until it may go on.
  const Status now = status();
  if (now.state == State::kRefused) {
    error = now.error;
    return false;
  }
  return spool_.Begin(record, error);
}

bool RecordForwarder::Complete(const AttemptRecord& record, std::string& error) {
  if (!spool_.Complete(record, error)) return false;
  const Status now = status();
  Update(now.state, now.error);
  // A database away or refusing is tried again on its timer; rows wait for it.
  if (now.state == State::kReachable) Schedule(0);
  return true;
}

bool RecordForwarder::List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
                           std::string& error) {
  RecordQuery mine = query;
  // An empty station means this one here, whereas in RecordQuery it means all.
  if (mine.station.empty()) mine.station = station_;
  if (status().state == State::kReachable && shared_.ListAsStation(mine, rows, error)) {
    return true;
  }
  SharedReadFailed();
  return spool_.List(mine, rows, error);
}

bool RecordForwarder::Totals(RecordTotals& totals, std::string& error) {
  if (status().state == State::kReachable && shared_.Totals(station_, totals, error)) return true;
  SharedReadFailed();
  return spool_.Totals(totals, error);
}

// When the state is not kReachable, a retry is already set and nothing is added. A query that
// failed on a live connection schedules nothing either.
void RecordForwarder::SharedReadFailed() {
  // A connection lost under a read: the pump finds out and says so.
  if (status().state == State::kReachable && !shared_.connected()) Schedule(0);
}

}  // namespace tervane::station
