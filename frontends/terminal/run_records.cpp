/*
 * Sets up where a run's events go, a log file, JSON Lines on stdout or both, and reports the run's
 * start and end to them. Begin adds the sinks through Open and only then sends the start event,
 * which would otherwise miss them. A failure in either step becomes one line on `err` and the
 * usage exit status.
 */
#include "frontends/terminal/run_records.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "frontends/terminal/exit_status.h"
#include "frontends/terminal/terminal_output.h"
#include "report/update_report.h"

namespace tervane::terminal {

// Keeps a duplicate of the real stdout for the events, then points stdout itself at stderr, so
// ordinary program text cannot land between JSON lines. Returns null with `error` set on failure.
std::FILE* TakeStdoutForEvents(std::string& error) {
  // Text still buffered has to leave before the switch, or it would come out on stderr.
  std::fflush(stdout);
  const int events = stdout_calls::Duplicate();
  if (events < 0) {
    error = std::string("no stdout for the JSON events: ") + std::strerror(errno);
    return nullptr;
  }
  if (!stdout_calls::PointAtStderr()) {
    error = std::string("cannot move the program's text to stderr: ") + std::strerror(errno);
    stdout_calls::Close(events);
    return nullptr;
  }
  std::FILE* out = stdout_calls::Open(events);
  if (out == nullptr) {
    // The text is built before Close, which may change errno.
    error = std::string("no stdout for the JSON events: ") + std::strerror(errno);
    stdout_calls::Close(events);
  }
  return out;
}

bool RunRecords::Open(bool json, const std::string& logFile, std::string& error) {
  // The log comes first, so when it cannot be opened stdout has not been redirected yet.
  if (!logFile.empty()) {
    log_ = report::ServiceLogFile::Open(logFile, error);
    if (!log_) return false;
    logFile_ = logFile;
    events_.AddSink(log_->writer());
  }
  if (json) {
    std::FILE* out = TakeStdoutForEvents(error);
    if (out == nullptr) return false;
    jsonOutput_ = std::make_unique<report::FileLineOutput>(out, true);
    jsonWriter_ = std::make_unique<report::JsonEventWriter>(*jsonOutput_);
    events_.AddSink(*jsonWriter_);
  }
  return true;
}

bool RunRecords::Start(const report::RunStart& start, std::string& error) {
  events_.Start(start);
  // Start returns nothing, so a failed write of the first event shows only in the outputs' own
  // state. Checking now ends the run before the update begins.
  if (log_ && log_->failed()) {
    error = "cannot write to " + logFile_;
    return false;
  }
  if (jsonOutput_ && jsonOutput_->failed()) {
    error = "cannot write the JSON events to stdout";
    return false;
  }
  return true;
}

std::optional<int> RunRecords::Begin(bool json, const std::string& logFile,
                                     const report::RunStart& start, std::ostream& err) {
  std::string error;
  // Start runs only if Open succeeded, so `error` holds the reason of the step that failed.
  if (!Open(json, logFile, error) || !Start(start, error)) {
    err << start.program << ": " << ToTerminalText(error) << '\n';
    err.flush();
    return kExitUsage;
  }
  return std::nullopt;
}

void RunRecords::End(report::RunResult result, int exitStatus, std::string guide) {
  events_.End(report::RunEnd{result, exitStatus, 0, std::nullopt, std::move(guide)});
}

// An empty result means the run may go on; a value is the exit status to return at once.
std::optional<int> BeginUpdateRecords(RunRecords& records, const TerminalOptions& options,
                                      const UpdaterLaunch& launch, std::ostream& err) {
  return records.Begin(
      options.json, options.logFile,
      report::UpdateRunStart("tervane-update", launch, options.target.value_or("")), err);
}

}  // namespace tervane::terminal
