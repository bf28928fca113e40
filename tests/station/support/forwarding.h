#pragma once

#include <functional>
#include <string>

#include "platform/posix/poll_event_loop.h"
#include "station/record_forwarder.h"

namespace tervane::test {

// An attempt's row as the station begins it.
inline station::AttemptRecord StationRow(const std::string& station, const std::string& slot) {
  station::AttemptRecord r;
  r.station = station;
  r.slot = slot;
  r.port = "/dev/serial/by-path/" + slot;
  r.started = "2026-05-04T10:00:00+02:00";
  r.image = "fw.eec";
  r.imageSha256 = std::string(64, 'a');
  r.protocol = 1310;
  r.deviceId = 674;
  r.name = "PIC";
  r.pace = "default";
  return r;
}

// Begins and completes one attempt; false (with the error in `error`) when a write failed.
inline bool WriteAttempt(station::RecordsStore& store, station::AttemptRecord& r,
                         std::string& error, const std::string& log = "ok") {
  if (!store.Begin(r, error)) return false;
  r.ended = "2026-05-04T10:00:09+02:00";
  r.seconds = 9.5;
  r.result = "completed";
  r.exitStatus = 0;
  r.log = log;
  return store.Complete(r, error);
}

// Runs the loop until `done` holds for the forwarder's status, or `seconds` pass; whether it
// held.
inline bool RunUntil(platform::PollEventLoop& loop, station::RecordForwarder& forwarder,
                     const std::function<bool(const station::RecordForwarder::Status&)>& done,
                     int seconds = 30) {
  if (done(forwarder.status())) return true;
  forwarder.SetStatusHandler([&](const station::RecordForwarder::Status& status) {
    if (done(status)) loop.Quit(0);
  });
  constexpr platform::EventLoop::TimerId kGuard = 1;
  loop.SetTimer(kGuard, static_cast<std::uint32_t>(seconds) * 1000,
                [&](platform::EventLoop::TimerId) { loop.Quit(1); });
  const int code = loop.Run();
  loop.KillTimer(kGuard);
  forwarder.SetStatusHandler(nullptr);
  return code == 0;
}

inline bool AllForwarded(const station::RecordForwarder::Status& status) {
  return status.state == station::RecordForwarder::State::kReachable && status.waiting == 0;
}

}  // namespace tervane::test
