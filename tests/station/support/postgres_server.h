#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace tervane::test {

// A PostgreSQL server of the test's own: a cluster in a temporary folder (copied from one
// initdb'd once per machine), listening on a free port on 127.0.0.1 only, run as `nobody` when
// the test runs as root (the server refuses root). Logins use passwords (scram-sha-256), read
// from the pass file the server's owner writes; a test points PGPASSFILE at it.
class PostgresServer {
 public:
  static constexpr const char* kDatabase = "records";

  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Whether the constructor got the server running and its database created; else why not.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  bool Start();
  bool Stop();

  int port() const { return port_; }
  const std::string& passFile() const { return passFile_; }
  // A connection URI for `user` to the test's database, without a password.
  std::string Uri(const std::string& user) const;

  // Runs `sql` as the superuser in the test's database: the first value of the first row ("" for
  // none); a failure fails the test.
  std::string Sql(const std::string& sql);
  // Creates a login role and writes its password into the pass file.
  void AddRole(const std::string& role, const std::string& password,
               const std::string& attributes = "");
  // What the pass file gives as `role`'s password (replacing what it gave before).
  void SetPassFileEntry(const std::string& role, const std::string& password);

 private:
  bool Run(const std::vector<std::string>& arguments);
  void WritePassFile();

  TempFolder folder_;
  std::string data_;
  std::string passFile_;
  std::vector<std::pair<std::string, std::string>> passwords_;
  int port_ = 0;
  std::string error_;
};

}  // namespace tervane::test
