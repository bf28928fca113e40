/*
 * Gives a test its own PostgreSQL server. The constructor copies an initdb'd cluster into the
 * test's folder, starts it on a loopback port and creates the database, and the SQL and role
 * methods then log in to that server as the superuser. Each start or stop through pg_ctl sets or
 * clears error_, which ok() reads. The pass file is rebuilt from passwords_ and names port_, so
 * the port must be settled before the file is first written, and the file must exist before the
 * first login.
 */
#include "tests/station/support/postgres_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace tervane::test {
namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr const char* kSuperuser = "postgres";
constexpr const char* kSuperuserPassword = "tervane-test-superuser";
constexpr uid_t kNobody = 65534;

// The server binaries refuse to run as root.
std::vector<std::string> AsServerUser(std::vector<std::string> arguments) {
  if (geteuid() != 0) return arguments;
  // The command follows the inserted words, so "pg_ctl start" becomes "setpriv ... -- pg_ctl
  // start". Both ids have to equal kNobody, which is given the cluster's files.
  arguments.insert(arguments.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return arguments;
}

// The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
// back. Closing the socket releases the port, and another process may take it before the server
// binds; the constructor's retries cover that. Returns 0 when either call fails.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// initdb takes seconds; a cluster made once is copied for every test.
std::string Template(std::string& error) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("tervane-postgres-15-" + std::to_string(geteuid()));
  // The final path appears only through the rename below, after initdb has succeeded, so
  // PG_VERSION found here means a complete cluster. The uid in the name keeps root's template,
  // owned by nobody, apart from other users' templates.
  if (std::filesystem::exists(path + "/data/PG_VERSION")) return path + "/data";
  std::string scratch = path + ".XXXXXX";
  if (!mkdtemp(scratch.data())) {
    error = "no temporary folder for initdb";
    return "";
  }
  chmod(scratch.c_str(), 0755);
  if (geteuid() == 0 && chown(scratch.c_str(), kNobody, kNobody) != 0) {
    error = "cannot give the cluster's folder to nobody";
    return "";
  }
  const std::string pwfile = scratch + "/pw";
  std::ofstream(pwfile) << kSuperuserPassword << "\n";
  if (geteuid() == 0 && chown(pwfile.c_str(), kNobody, kNobody) != 0) return "";
  const ProgramResult init =
      RunProgram(AsServerUser({std::string(kBin) + "initdb", "-D", scratch + "/data", "-U",
                               kSuperuser, "--pwfile=" + pwfile, "--auth=scram-sha-256",
                               "--no-sync", "-E", "UTF8", "--locale=C.UTF-8"}),
                 {}, "", "", 120);
  if (init.exitStatus != 0) {
    error = "initdb failed: " + init.output;
    std::filesystem::remove_all(scratch);
    return "";
  }
  // Another test may have made it meanwhile: theirs is as good.
  if (rename(scratch.c_str(), path.c_str()) != 0) std::filesystem::remove_all(scratch);
  return path + "/data";
}

}  // namespace

PostgresServer::PostgresServer() {
  const std::string source = Template(error_);
  if (source.empty()) return;
  // When the test runs as root, the server runs as another user and must be able to pass through
  // this folder to reach its data.
  chmod(folder_.path().c_str(), 0755);
  data_ = folder_.Path("data");
  // Copied as the test's own user, with -a to keep owner and modes: the server refuses a data
  // directory that its user does not own or that is open to others.
  if (RunProgram({"/bin/cp", "-a", source, data_}).exitStatus != 0) {
    error_ = "cannot copy the cluster";
    return;
  }
  passFile_ = folder_.Path("pgpass");
  passwords_.push_back({kSuperuser, kSuperuserPassword});
  std::ofstream(data_ + "/postgresql.conf", std::ios::app)
      << "listen_addresses = '127.0.0.1'\nunix_socket_directories = ''\nfsync = off\n";
  for (int tries = 0; tries < 5; ++tries) {
    // Each try appends one more port line, and the server uses the last one in the file: after
    // tries with 40001 and 40002 it listens on 40002. A start that succeeds clears the error of
    // the failed ones; after five failures the last error stays.
    port_ = FreePort();
    std::ofstream(data_ + "/postgresql.conf", std::ios::app) << "port = " << port_ << "\n";
    if (Start()) break;
  }
  if (!error_.empty()) return;
  WritePassFile();
  // Logs in to the postgres database because kDatabase does not exist yet, which is also why Sql
  // cannot be used here.
  const std::string admin = "host=127.0.0.1 port=" + std::to_string(port_) +
                            " dbname=postgres user=postgres passfile=" + passFile_;
  PGconn* conn = PQconnectdb(admin.c_str());
  PGresult* r = PQexec(conn, (std::string("CREATE DATABASE ") + kDatabase).c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) error_ = PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
}

PostgresServer::~PostgresServer() {
  // An empty data_ means that no template was available, so no server was started. -w waits for
  // the shutdown, so the server is gone before folder_ is destroyed after this body.
  if (!data_.empty()) {
    RunProgram(
        AsServerUser({std::string(kBin) + "pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}));
  }
}

bool PostgresServer::Run(const std::vector<std::string>& arguments) {
  const ProgramResult result = RunProgram(AsServerUser(arguments), {}, "", "", 60);
  if (result.exitStatus == 0) {
    error_.clear();
    return true;
  }
  // With -l, the server's own reason for not starting goes to server.log, so the log is added to
  // pg_ctl's output.
  error_ = arguments[0] + " failed: " + result.output + ReadFile(data_ + "/server.log");
  return false;
}

bool PostgresServer::Start() {
  return Run({std::string(kBin) + "pg_ctl", "-D", data_, "-l", data_ + "/server.log", "-w", "-t",
              "30", "start"});
}

bool PostgresServer::Stop() {
  // Fast mode disconnects clients instead of waiting for them, yet shuts down in good order, so a
  // later Start serves the same data on the same port.
  return Run({std::string(kBin) + "pg_ctl", "-D", data_, "-m", "fast", "-w", "stop"});
}

std::string PostgresServer::Uri(const std::string& user) const {
  return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + kDatabase;
}

void PostgresServer::WritePassFile() {
  std::ofstream file(passFile_, std::ios::trunc);
  // The fields are host, port, database, user and password, with * for every database: role "anna"
  // with password "x" on port 40002 ends in ":40002:*:anna:x".
  for (const auto& [role, password] : passwords_) {
    file << "127.0.0.1:" << port_ << ":*:" << role << ":" << password << "\n";
  }
  file.close();
  // libpq ignores a pass file that group or others can access.
  chmod(passFile_.c_str(), 0600);
}

std::string PostgresServer::Sql(const std::string& sql) {
  const std::string admin = "host=127.0.0.1 port=" + std::to_string(port_) +
                            " dbname=" + kDatabase + " user=postgres passfile=" + passFile_;
  PGconn* conn = PQconnectdb(admin.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  std::string value;
  const ExecStatusType status = PQresultStatus(r);
  // The text belongs to the result, so it is copied into value before PQclear frees it. A
  // statement without rows leaves value empty.
  if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
  EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
      << sql << ": " << PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
  return value;
}

void PostgresServer::AddRole(const std::string& role, const std::string& password,
                             const std::string& attributes) {
  Sql("CREATE ROLE " + role + " LOGIN " + attributes + " PASSWORD '" + password + "'");
  SetPassFileEntry(role, password);
}

void PostgresServer::SetPassFileEntry(const std::string& role, const std::string& password) {
  // libpq takes the first line that matches, so an older entry would hide the new one. Only the
  // file changes, not the role's password in the server, so a test can make logins fail by giving
  // a different password here.
  std::erase_if(passwords_, [&](const auto& entry) { return entry.first == role; });
  passwords_.push_back({role, password});
  WritePassFile();
}

}  // namespace tervane::test
