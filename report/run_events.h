#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "report/guide_groups.h"

// What a run of an updater or setup program reports as it goes: its start, every log line, the
// progress, the boxes and their answers, and its end. One source per run hands each event to
// every sink listening (the JSON Lines on stdout, the service log file).
namespace tervane::report {

enum class RunResult { kComplete, kFailed, kRefused, kCancelled, kStopped };

// "complete", "failed", "refused", "cancelled", "stopped".
const char* ResultName(RunResult result);

// The image file's header as read at the start; absent when it could not be read.
struct ImageSummary {
  unsigned protocol = 0;
  unsigned deviceId = 0;
  std::uint32_t startAddress = 0;
  std::uint32_t endAddress = 0;
};

struct RunStart {
  std::string program;
  std::string version;
  std::string hostName;
  std::string imageFile;  // "" for none
  std::optional<ImageSummary> image;
  std::string port;    // "COM3", or "" when it is asked for
  std::string target;  // the network unit's tag, or what the setup assistant prepares
};

// The setup assistant's steps, as they ended.
struct SetupSteps {
  struct RegistryKey {
    std::string key;
    std::string outcome;  // "exists", "created", "failed"
  };
  struct Configuration {
    std::string path;
    std::string backup;   // "" when none was made
    std::string outcome;  // "merged", "already merged", "left unchanged", "original put back",
                          // "original kept as backup"
  };
  struct ChildRun {
    std::string program;
    int exitStatus = -1;  // -1: it could not be started
    std::string failure;  // why it could not be started
  };
  std::vector<RegistryKey> registry;
  std::vector<Configuration> configurations;
  bool configured = false;
  // The unit's model, port and software version when it answered.
  std::string model;
  std::string port;
  std::optional<int> version;
  bool updateNeeded = false;
  std::optional<ChildRun> updater;
  std::optional<ChildRun> driverScript;
};

struct RunEnd {
  RunEnd() = default;
  RunEnd(RunResult result, int exitStatus, double elapsedSeconds, std::optional<SetupSteps> setup,
         std::string guide = "")
      : result(result),
        exitStatus(exitStatus),
        elapsedSeconds(elapsedSeconds),
        setup(std::move(setup)),
        guide(std::move(guide)) {}

  RunResult result = RunResult::kFailed;
  int exitStatus = 1;
  double elapsedSeconds = 0;
  std::optional<SetupSteps> setup;
  // Where the operator's guide explains a run that did not complete ("page#anchor"); "" for
  // none.
  std::string guide;
};

// A listener; `t` is the run's time in seconds (milliseconds resolution).
class RunEventSink {
 public:
  virtual ~RunEventSink() = default;
  virtual void OnStart(double t, const RunStart& start) = 0;
  // One log line, without its line end; `code` is its catalogue code when it has one.
  virtual void OnLog(double t, std::string_view text, std::optional<int> code) = 0;
  virtual void OnProgress(double t, int percent, std::string_view address) = 0;
  virtual void OnBox(double t, std::string_view title, std::string_view text,
                     std::string_view answer) = 0;
  virtual void OnEnd(double t, const RunEnd& end) = 0;
};

// The one source of a run's events. Log text comes in the pieces the log grows by; it is cut
// into lines here. The progress is reported when its percentage rises, with the address
// read-out of that moment: a bar that starts again for a later phase is not a step back.
class RunEvents {
 public:
  explicit RunEvents(platform::Clock& clock) : clock_(clock), startMs_(clock.NowMs()) {}

  void AddSink(RunEventSink& sink) { sinks_.push_back(&sink); }

  void Start(const RunStart& start);
  // Text appended to the log (any number of lines, the last one possibly unfinished).
  void LogText(std::string_view appended, std::optional<int> code = std::nullopt);
  void Progress(int percent);
  // The address read-out, reported with the next progress.
  void Address(std::string_view text);
  // The catalogue's code of the box about to be shown; the next TakeBoxCode returns it.
  void BoxCode(int code) { pendingBoxCode_ = code; }
  std::optional<int> TakeBoxCode() { return std::exchange(pendingBoxCode_, std::nullopt); }
  // `code`: the catalogue's box code, when the box is one of the catalogue's.
  void Box(std::string_view title, std::string_view text, std::string_view answer,
           std::optional<int> code = std::nullopt);
  // Ends an unfinished log line first. Only the first call counts.
  void End(RunEnd end);

  bool ended() const { return ended_; }
  // The catalogue's log texts and boxes shown so far, in their order.
  const std::vector<CatalogueMessage>& messages() const { return messages_; }

  // Seconds since the run started, to the millisecond.
  double Now() const;

 private:
  void EmitLine(std::string_view line, std::optional<int> code);
  void EmitProgress();

  platform::Clock& clock_;
  std::uint64_t startMs_;
  std::vector<RunEventSink*> sinks_;
  std::string pendingLine_;
  std::optional<int> pendingCode_;
  int percent_ = 0;
  bool progressShown_ = false;
  std::string address_;
  std::vector<CatalogueMessage> messages_;
  std::optional<int> pendingBoxCode_;
  bool ended_ = false;
};

// The answer names the boxes report: "OK", "Cancel", "Yes", "No".
const char* AnswerName(int answer);

}  // namespace tervane::report
