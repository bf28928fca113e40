#include "frontends/terminal/run_records.h"

#include "frontends/terminal/exit_status.h"
#include "frontends/terminal/terminal_output.h"

namespace tervane::terminal {

bool RunRecords::Open(bool json, const std::string& logFile, std::string& error) {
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
  if (!Open(json, logFile, error) || !Start(start, error)) {
    err << start.program << ": " << ToTerminalText(error) << '\n';
    err.flush();
    return kExitUsage;
  }
  return std::nullopt;
}

void RunRecords::End(report::RunResult result, int exitStatus) {
  events_.End(report::RunEnd{result, exitStatus, 0, std::nullopt});
}

}  // namespace tervane::terminal
