#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/event_loop.h"
#include "station/postgres_records.h"
#include "station/sqlite_records.h"

namespace tervane::station {

// The station's records when a shared PostgreSQL database is given: every row is written into
// the station's own SQLite file first (the spool, the records as without the database), and a
// row is forwarded to the shared database once its attempt has ended, oldest attempt first. A
// database that cannot be reached holds nothing up: attempts go on, their rows wait in the
// spool, and the loop's timer tries again, sooner after a success and later after each failure.
// Only the station's start waits for the database; later connections are made from the loop
// (its socket watched, a timer for the time-out), so the slots never wait on the network for a
// connection. A query on a connection that dies in its middle waits at most
// PostgresRecords::kTcpUserTimeoutMs.
//
// The spool keeps what is still to forward in a queue table that triggers fill in the same
// transaction as the row itself, so a row can never be written without being queued. The
// shared database stores a row once per (spool, attempt id in the spool): a station killed
// after the database took a row but before the spool forgot it sends it again, and the second
// copy is dropped. The spool's id is random, so a station whose spool was started afresh (its
// attempt ids from 1 again) or two stations under one name never collide.
class RecordForwarder final : public RecordsStore {
 public:
  static constexpr platform::EventLoop::TimerId kDefaultTimerId = 0x46574400;
  // The wait before the first retry, doubled after each failure up to the last.
  static constexpr std::uint32_t kFirstRetryMs = 1000;
  static constexpr std::uint32_t kLastRetryMs = 60000;
  // Rows forwarded in one transaction; the loop runs between batches.
  static constexpr int kBatchRows = 50;

  enum class State {
    kConnecting,   // before the first answer
    kReachable,    // the last exchange worked
    kUnreachable,  // no answer, or the connection was lost: rows wait, attempts go on
    kRefused,      // the database refuses the login, the rights or the rows: no attempt starts
  };
  struct Status {
    State state = State::kConnecting;
    std::string database;      // the connection as ShownConnection shows it (never a password)
    std::string error;         // what the last failed exchange met; "" after a success
    std::int64_t waiting = 0;  // ended attempts in the spool not yet in the shared database
  };
  // "connecting", "reachable", "unreachable", "refused".
  static const char* StateName(State state);

  // `station`: this station's name, the filter of List and Totals.
  RecordForwarder(std::string spoolPath, std::string connection, std::string station,
                  platform::EventLoop& loop,
                  platform::EventLoop::TimerId timerId = kDefaultTimerId);
  ~RecordForwarder() override;
  RecordForwarder(const RecordForwarder&) = delete;
  RecordForwarder& operator=(const RecordForwarder&) = delete;

  // Opens the spool (created when missing) and its queue, then the shared database. False (the
  // station does not start) when the spool cannot be opened or the database refuses the login
  // or its schema; a database that does not answer is retried from the loop.
  bool Open(std::string& error) override;
  // In the spool; the rows marked are forwarded.
  int MarkInterrupted(const std::string& station, const std::string& ended,
                      std::string& error) override;
  // Whether the spool can be written and the shared database does not refuse this station's
  // rows (a database merely away does not stop attempts).
  bool CanWrite(std::string& error) override;
  // Writes the spool; an ended row is then forwarded from the loop. Begin fails (no attempt
  // starts) while the database refuses this station's rows; Complete never fails for the
  // database.
  bool Begin(AttemptRecord& record, std::string& error) override;
  bool Complete(const AttemptRecord& record, std::string& error) override;
  // This station's rows (unless `query.station` names another) and totals from the shared
  // database, with the attempt ids the station gave them; while it is away, at once and
  // without waiting on the network, from the spool, which holds every row of this station.
  bool List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
            std::string& error) override;
  bool Totals(RecordTotals& totals, std::string& error) override;

  // The only call for other threads (the page's); every other call on the loop's thread.
  Status status() const;
  // Called on the loop's thread whenever the status changes.
  void SetStatusHandler(std::function<void(const Status&)> handler);

 private:
  bool OpenQueue(std::string& error);
  // Forwards what waits, one batch per call, until the queue is empty or a step fails.
  void Pump();
  // Connects without blocking: the loop watches the socket, a timer keeps the time-out.
  void Connect();
  void Connecting(PostgresRecords::Step step, std::string error);
  void StopWatching();
  void Schedule(std::uint32_t ms);
  void Failed(State state, const std::string& error);
  bool ReadBatch(std::vector<AttemptRecord>& rows, std::string& error);
  bool Acknowledge(const std::vector<AttemptRecord>& rows, std::string& error);
  // Counts the queue and tells the handler what changed.
  void Update(State state, const std::string& error);
  std::string SpoolFailure(const char* what) const;
  void SharedReadFailed();

  std::string spoolPath_;
  std::string station_;
  platform::EventLoop& loop_;
  platform::EventLoop::TimerId timerId_;
  SqliteRecords spool_;
  PostgresRecords shared_;
  sqlite3* queue_ = nullptr;  // the forwarder's own connection to the spool
  std::string spoolId_;
  bool sharedOpened_ = false;
  bool pumpScheduled_ = false;
  bool connecting_ = false;
  platform::EventLoop::WatchId watch_ = 0;
  std::uint32_t retryMs_ = kFirstRetryMs;
  std::function<void(const Status&)> onStatus_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  mutable std::mutex statusMutex_;
  Status status_;
};

}  // namespace tervane::station
