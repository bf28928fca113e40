// A shared database that goes away in the middle of a shift: attempts go on into the spool, the
// page learns that the database is away and how many rows wait, and the waiting rows reach the
// database once each when it is back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "station/record_forwarder.h"
#include "tests/station/support/forwarding.h"
#include "tests/station/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace tervane::station {
namespace {

using test::AllForwarded;
using test::RunUntil;
using test::StationRow;
using test::WriteAttempt;

TEST(PostgresOutage, RowsWaitInTheSpoolWhileTheServerIsStoppedAndAreForwardedOnceAfter) {
  test::PostgresServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  setenv("PGPASSFILE", server.passFile().c_str(), 1);
  server.AddRole("line", "line-password");
  server.Sql("GRANT CREATE ON SCHEMA public TO line");
  test::TempFolder folder;

  platform::PollEventLoop loop;
  RecordForwarder forwarder(folder.Path("spool.sqlite"), server.Uri("line"), "line-a", loop);
  std::string error;
  ASSERT_TRUE(forwarder.Open(error)) << error;
  // Another station's row first: the database's ids are not this station's.
  server.Sql(
      "INSERT INTO attempts (station, slot, port, started, image, image_sha256, result)"
      " VALUES ('line-b', '1-1.2', 'p', '2026-05-04T09:00:00+02:00', 'fw.eec', 'aa', 'failed')");
  std::vector<std::string> serials;
  const auto attempt = [&](RecordsStore& store) {
    AttemptRecord r = StationRow("line-a", "1-1.2");
    r.serial = "SN-" + std::to_string(serials.size());
    serials.push_back(r.serial);
    return WriteAttempt(store, r, error);
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(attempt(forwarder)) << error;
  ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;

  ASSERT_TRUE(server.Stop()) << server.error();
  // The first row after the stop finds the database away; the attempts go on all the same.
  ASSERT_TRUE(attempt(forwarder)) << error;
  ASSERT_TRUE(RunUntil(loop, forwarder, [](const RecordForwarder::Status& s) {
    return s.state == RecordForwarder::State::kUnreachable;
  }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(forwarder.CanWrite(error)) << error;
    ASSERT_TRUE(attempt(forwarder)) << error;
  }
  RecordForwarder::Status status = forwarder.status();
  EXPECT_EQ(status.state, RecordForwarder::State::kUnreachable);
  EXPECT_EQ(status.waiting, 4);
  EXPECT_NE(status.error.find("cannot be reached"), std::string::npos) << status.error;
  EXPECT_EQ(status.error.find("line-password"), std::string::npos) << status.error;
  // Meanwhile the page's records and totals come from the spool, without waiting on the network.
  std::vector<AttemptRecord> rows;
  ASSERT_TRUE(forwarder.List({}, rows, error)) << error;
  EXPECT_EQ(rows.size(), 7u);
  RecordTotals totals;
  ASSERT_TRUE(forwarder.Totals(totals, error)) << error;
  EXPECT_EQ(totals.completed, 7);

  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;
  ASSERT_TRUE(forwarder.List({}, rows, error)) << error;
  ASSERT_EQ(rows.size(), serials.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].serial, serials[i]);                         // once each, in order
    EXPECT_EQ(rows[i].attempt, static_cast<std::int64_t>(i + 1));  // the numbers the page showed
    EXPECT_EQ(rows[i].result, "completed");
  }
  ASSERT_TRUE(forwarder.Totals(totals, error)) << error;
  EXPECT_EQ(totals.completed, 7);
  EXPECT_EQ(server.Sql("SELECT count(DISTINCT serial) || '/' || count(*) FROM attempts"
                       " WHERE station = 'line-a'"),
            "7/7");
}

// A host that takes the connection and never answers (a server hung, a firewall that drops):
// only the station's start waits for it; later tries run beside the loop's other work.
TEST(PostgresOutage, ADatabaseThatNeverAnswersDoesNotHoldUpTheLoop) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string uri = "postgresql://line@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                          "/records?connect_timeout=1";
  test::TempFolder folder;

  platform::PollEventLoop loop;
  RecordForwarder forwarder(folder.Path("spool.sqlite"), uri, "line-a", loop);
  std::string error;
  ASSERT_TRUE(forwarder.Open(error)) << error;  // away, not refused: the station starts
  EXPECT_EQ(forwarder.status().state, RecordForwarder::State::kUnreachable);
  EXPECT_TRUE(forwarder.CanWrite(error)) << error;

  // Counts the loop's ticks that came while a connection was open and waiting for its answer.
  std::vector<int> accepted;
  int ticksWhileWaiting = 0;
  loop.SetTimer(2, 100, [&](platform::EventLoop::TimerId) {
    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
      accepted.push_back(fd);
    }
    for (const int fd : accepted) {
      pollfd hangUp = {fd, POLLRDHUP, 0};
      if (poll(&hangUp, 1, 0) == 0) {
        ++ticksWhileWaiting;
        break;
      }
    }
  });
  ASSERT_TRUE(RunUntil(loop, forwarder, [](const RecordForwarder::Status& s) {
    return s.error.find("no answer within 1 s") != std::string::npos;
  }));
  loop.KillTimer(2);
  EXPECT_GE(ticksWhileWaiting, 3);
  EXPECT_EQ(forwarder.status().state, RecordForwarder::State::kUnreachable);
  for (const int fd : accepted) close(fd);
  close(listener);
}

}  // namespace
}  // namespace tervane::station
