#pragma once

#include <libpq-fe.h>

#include <mutex>
#include <string>

#include "station/records_store.h"

// The records in a PostgreSQL database that several stations share. The same columns and the
// same schema version as the SQLite records; each row also holds the spool it came from and its
// attempt id there, so that a row forwarded twice is stored once.
namespace tervane::station {

// Whether `db` names a PostgreSQL database: a postgresql:// or postgres:// URI, or a libpq
// key=value connection string.
bool IsPostgresConnection(const std::string& db);

// The connection string as it may be shown or logged: user, host, port, database and sslmode,
// never a password. Unreadable strings are not echoed (they may hold one).
std::string ShownConnection(const std::string& connection);

class PostgresRecords final : public RecordsStore {
 public:
  // The schema this program writes (the SQLite records' version).
  static constexpr int kSchemaVersion = 1;
  // libpq waits forever for a host that does not answer unless told otherwise; a connection
  // string's own connect_timeout wins over this.
  static constexpr const char* kConnectTimeoutSeconds = "5";
  // How long an unacknowledged write may wait on a peer that went away (tcp_user_timeout).
  static constexpr const char* kTcpUserTimeoutMs = "10000";

  enum class Failure {
    kNone,
    kUnreachable,  // no answer, the server restarting, the connection lost: worth a retry
    kRefused,      // the server said no: login, rights, schema
  };

  // `connection`: a libpq connection string or URI without a password (see Open).
  explicit PostgresRecords(std::string connection)
      : connection_(std::move(connection)), shown_(ShownConnection(connection_)) {}
  ~PostgresRecords() override;

  // Connects, creates the table on first use or migrates it forward (under an advisory lock, so
  // that stations starting together do it once), and checks the role's rights. A password in the
  // connection string is refused: it belongs in PGPASSFILE/~/.pgpass or PGPASSWORD.
  bool Open(std::string& error) override;
  int MarkInterrupted(const std::string& station, const std::string& ended,
                      std::string& error) override;
  // Whether the role may insert and select rows; connects again when the connection is gone.
  bool CanWrite(std::string& error) override;
  bool Begin(AttemptRecord& record, std::string& error) override;
  bool Complete(const AttemptRecord& record, std::string& error) override;
  bool List(const RecordQuery& query, std::vector<AttemptRecord>& rows,
            std::string& error) override;
  bool Totals(RecordTotals& totals, std::string& error) override;
  // As List, with each row's attempt id as its station numbered it (the number on the station's
  // page and in its spool); the order stays the database's.
  bool ListAsStation(const RecordQuery& query, std::vector<AttemptRecord>& rows,
                     std::string& error);
  // The totals of one station ("" for all).
  bool Totals(const std::string& station, RecordTotals& totals, std::string& error);

  // Stores finished rows of spool `spool` (its attempt ids in `rows[i].attempt`) in one
  // transaction. A row already stored from that spool is left as it is, so a forward repeated
  // after a lost acknowledgement changes nothing. Needs INSERT only.
  bool Forward(const std::string& spool, const std::vector<AttemptRecord>& rows,
               std::string& error);

  // Connecting without blocking, for an event loop: StartConnect, then ContinueConnect each
  // time socket() is ready for what the last step asked (reading or writing), until a step is
  // done or failed. The caller keeps the time-out (AbandonConnect).
  enum class Step { kReading, kWriting, kDone, kFailed };
  Step StartConnect(std::string& error);
  Step ContinueConnect(std::string& error);
  void AbandonConnect(const std::string& why);
  // How long the caller lets StartConnect's connection take: the connection string's
  // connect_timeout, else kConnectTimeoutSeconds.
  int connectTimeoutMs() const { return connectTimeoutMs_; }
  int socket() const;
  bool connected() const;
  // Whether a call without a connection connects (waiting up to the connect time-out) or fails at
  // once with the last connection's failure; on by default. A program that connects from its
  // event loop turns it off, so that no other call ever waits on the network for a connection.
  void SetConnectOnDemand(bool onDemand);
  // Creates or migrates the table over the connection StartConnect made (Open does it itself).
  bool Prepare(std::string& error);

  // What the last failed call met.
  Failure LastFailure() const;
  // The connection as ShownConnection shows it.
  const std::string& shown() const { return shown_; }

 private:
  bool List(const RecordQuery& query, bool localIds, std::vector<AttemptRecord>& rows,
            std::string& error);
  PGconn* NewConnection(bool wait) const;
  bool Connect(std::string& error);
  bool Connected();
  bool ConnectFailed(std::string& error);
  Step StepFrom(PostgresPollingStatusType polling, std::string& error);
  bool Migrate(std::string& error);
  bool CheckRights(std::string& error);
  // Notes why a call failed, dropping a connection that is gone.
  bool Fail(const std::string& what, PGresult* result, std::string& error);
  bool ConnectedOrConnect(std::string& error);

  std::string connection_;
  std::string shown_;
  PGconn* conn_ = nullptr;
  Failure failure_ = Failure::kNone;
  bool connectOnDemand_ = true;
  bool connecting_ = false;
  std::string lastConnectError_;
  int connectTimeoutMs_ = 5000;
  // The page's threads read while the station's loop forwards.
  mutable std::mutex mutex_;
};

}  // namespace tervane::station
