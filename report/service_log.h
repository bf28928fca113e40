#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "report/line_output.h"
#include "report/run_events.h"

namespace tervane::report {

// The service log: each run appends one block to the file a technician keeps.
//
//   === 2024-05-01T10:22:33+02:00 tervane-update 1.4.0 on bench-7
//   image: fw.eec (protocol 1310, device ID 02a2, 0x00000800 to 0x00000bff)
//   port: COM7
//   [   0.012] Update Started...
//   ...
//   result: complete, exit status 0, 12.345 s
//
// Every line is flushed as it is written.
class ServiceLogWriter final : public RunEventSink {
 public:
  // `timestamp`: the run's local date and time (platform::LocalTimestamp()).
  ServiceLogWriter(LineOutput& out, std::string timestamp)
      : out_(out), timestamp_(std::move(timestamp)) {}

  void OnStart(double t, const RunStart& start) override;
  void OnLog(double t, std::string_view text, std::optional<int> code) override;
  void OnProgress(double, int, std::string_view) override {}
  void OnBox(double t, std::string_view title, std::string_view text,
             std::string_view answer) override;
  void OnEnd(double t, const RunEnd& end) override;

 private:
  void Timed(double t, std::string_view text);

  LineOutput& out_;
  std::string timestamp_;
};

// A --log FILE of one of the programs: the file opened for appending and its writer.
class ServiceLogFile {
 public:
  // nullptr, with `error` saying why ("cannot open FILE for appending: ..."), when the file
  // cannot be opened.
  static std::unique_ptr<ServiceLogFile> Open(const std::string& path, std::string& error);

  ServiceLogWriter& writer() { return writer_; }
  bool failed() const { return output_.failed(); }

 private:
  explicit ServiceLogFile(std::FILE* file);

  FileLineOutput output_;
  ServiceLogWriter writer_;
};

// A window program's --log FILE, kept from before anything touches a unit: opens `path` for
// appending into `log`, makes it a sink of `events` and reports the run's start (`start()`, only
// once the file is open). False, with `error` saying why, when the record cannot be kept (the
// file cannot be opened or the start not written): the program shows it and ends. An empty
// `path` keeps no log.
bool OpenWindowServiceLog(const std::string& path, RunEvents& events,
                          const std::function<RunStart()>& start,
                          std::unique_ptr<ServiceLogFile>& log, std::string& error);

}  // namespace tervane::report
