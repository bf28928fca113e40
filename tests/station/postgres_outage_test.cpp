// A shared database that goes away in the middle of a shift: attempts go on into the spool, the
// page learns that the database is away and how many rows wait, and the waiting rows reach the
// database once each when it is back.
#include <gtest/gtest.h>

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
  // The page's records wait for the database too, without waiting on the network.
  std::vector<AttemptRecord> rows;
  EXPECT_FALSE(forwarder.List({}, rows, error));
  EXPECT_EQ(error, status.error);

  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_TRUE(RunUntil(loop, forwarder, AllForwarded)) << forwarder.status().error;
  ASSERT_TRUE(forwarder.List({}, rows, error)) << error;
  ASSERT_EQ(rows.size(), serials.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].serial, serials[i]);  // once each, in order
    EXPECT_EQ(rows[i].result, "completed");
  }
  RecordTotals totals;
  ASSERT_TRUE(forwarder.Totals(totals, error)) << error;
  EXPECT_EQ(totals.completed, 7);
}

}  // namespace
}  // namespace tervane::station
