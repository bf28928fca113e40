#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "frontends/terminal/terminal_run.h"
#include "platform/clock.h"
#include "report/json_event_writer.h"
#include "report/run_events.h"
#include "report/service_log.h"

namespace tervane::terminal {

// Makes the process's stdout the events' alone: returns a stream on the original stdout and
// points stdout (descriptor 1, which the program's own text, its questions and any child
// program write to) at stderr. nullptr, with `error`, when there is no stdout to take.
std::FILE* TakeStdoutForEvents(std::string& error);

// The system's calls TakeStdoutForEvents makes, each failing with errno set.
namespace stdout_calls {
// A new descriptor on stdout, not inherited by child programs where the system allows; -1.
int Duplicate();
// Points descriptor 1 (and the standard handle that goes with it) at stderr; false.
bool PointAtStderr();
// A stream writing one "\n" a line to `descriptor`; nullptr.
std::FILE* Open(int descriptor);
void Close(int descriptor);
}  // namespace stdout_calls

// The records a terminal program keeps of its run: the events as JSON Lines on stdout
// (--json) and the service log (--log FILE), both fed by one event source.
class RunRecords {
 public:
  explicit RunRecords(platform::Clock& clock) : events_(clock) {}

  // Opens what was asked for. False, with `error`, when a destination cannot be opened.
  bool Open(bool json, const std::string& logFile, std::string& error);

  // Reports the start. False, with `error`, when a destination could not take it (such as a
  // full disk or a closed pipe): the run must not go on without the record it was asked for.
  bool Start(const report::RunStart& start, std::string& error);

  // Open and Start together, before anything touches a unit: when either fails, prints
  // "PROGRAM: why" on `err` and returns the exit status to end with (kExitUsage).
  std::optional<int> Begin(bool json, const std::string& logFile, const report::RunStart& start,
                           std::ostream& err);

  // The run's end, reported once; `guide`: where the guide explains a run that did not
  // complete.
  void End(report::RunResult result, int exitStatus, std::string guide = "");
  void End(report::RunEnd end) { events_.End(std::move(end)); }

  report::RunEvents& events() { return events_; }

 private:
  report::RunEvents events_;
  std::unique_ptr<report::FileLineOutput> jsonOutput_;
  std::unique_ptr<report::JsonEventWriter> jsonWriter_;
  std::unique_ptr<report::ServiceLogFile> log_;
  std::string logFile_;
};

// tervane-update's Begin: the start names the launch's image and port and the --target unit.
std::optional<int> BeginUpdateRecords(RunRecords& records, const TerminalOptions& options,
                                      const UpdaterLaunch& launch, std::ostream& err);

}  // namespace tervane::terminal
