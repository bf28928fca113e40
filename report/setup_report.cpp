/*
 * Feeds the setup window's activity and the outcome of its steps into the run report.
 * ReportingSetupView passes calls on to the real view and sends log text and boxes to RunEvents,
 * noting on the way what WindowResult later needs. SetupStepRecorder gathers the steps separately,
 * in a SetupSteps that reaches the sinks only as part of a RunEnd. The remaining functions read
 * the command line, build the start event and open the log.
 */
#include "report/setup_report.h"

#include "platform/host.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "updater/core/command_line.h"
#include "version/version.h"

namespace tervane::report {

void ReportingSetupView::ShowLog(const std::string& logText) {
  events_.LogText(UnseenLogText(logText, reportedLog_));
  view_.ShowLog(logText);
}

int ReportingSetupView::ShowMessageBox(const std::string& text, const std::string& title,
                                       unsigned style) {
  // The box is shown first because its answer is part of the event. No code is passed on, so these
  // boxes do not enter the run's messages().
  const int answer = view_.ShowMessageBox(text, title, style);
  if (title == setup::CKorvelImveraQuelarUpdateDlg::kCompletedTitle) completed_ = true;
  events_.Box(title, text, AnswerName(answer));
  return answer;
}

RunResult ReportingSetupView::WindowResult() const {
  // Completion outranks a close request, so a window that showed the final box and then asked to
  // close is still complete.
  if (completed_) return RunResult::kComplete;
  return closeRequested_ ? RunResult::kRefused : RunResult::kCancelled;
}

void SetupStepRecorder::RegistryKey(const std::string& key, RegistryOutcome outcome) {
  const char* word = outcome == RegistryOutcome::kExists    ? "exists"
                     : outcome == RegistryOutcome::kCreated ? "created"
                                                            : "failed";
  steps_.registry.push_back({key, word});
}

void SetupStepRecorder::Configuration(const std::string& path, const std::string& backup,
                                      ConfigurationOutcome outcome) {
  const char* word = "left unchanged";
  switch (outcome) {
    case ConfigurationOutcome::kMerged:
      word = "merged";
      // Set by either merged outcome and not cleared again: one merged file followed by one left
      // unchanged still counts as configured.
      steps_.configured = true;
      break;
    case ConfigurationOutcome::kAlreadyMerged:
      word = "already merged";
      steps_.configured = true;
      break;
    case ConfigurationOutcome::kOriginalPutBack:
      word = "original put back";
      break;
    case ConfigurationOutcome::kOriginalKeptAsBackup:
      word = "original kept as backup";
      break;
    case ConfigurationOutcome::kLeftUnchanged:
      break;
  }
  steps_.configurations.push_back({path, backup, word});
}

void SetupStepRecorder::UnitFound(const std::string& model, const std::string& port) {
  steps_.model = model;
  steps_.port = port;
}

void SetupStepRecorder::VersionRead(int version, bool updateNeeded) {
  steps_.version = version;
  steps_.updateNeeded = updateNeeded;
}

void SetupStepRecorder::UpdaterRun(const std::string& program, int exitStatus,
                                   const std::string& failure) {
  // The failure text is kept only with a negative status; with status 3 it is dropped, since the
  // program did run.
  steps_.updater = SetupSteps::ChildRun{program, exitStatus, exitStatus < 0 ? failure : ""};
}

void SetupStepRecorder::DriverScriptRun(const std::string& script, int exitStatus,
                                        const std::string& failure) {
  steps_.driverScript = SetupSteps::ChildRun{script, exitStatus, exitStatus < 0 ? failure : ""};
}

std::string ReadSetupWindowArguments(const std::vector<std::string>& arguments,
                                     std::string& logFile) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int argc = static_cast<int>(argv.size());
  for (int i = 1; i < argc; ++i) {
    std::string error;
    // The log option is tried first, since the check below would refuse it for its "--". The
    // arguments "p", "-x", "file" pass, while "p", "--foo" gives "Unknown option --foo".
    if (TakeLogOption(argc, argv.data(), i, logFile, error)) {
      if (!error.empty()) return error;
    } else if (arguments[i].starts_with("--")) {
      return "Unknown option " + arguments[i];
    }
  }
  return "";
}

RunStart SetupRunStart(const std::string& program, const std::string& target) {
  // Image and port stay empty, which makes ServiceLogWriter leave out their lines.
  RunStart start;
  start.program = program;
  start.version = Version();
  start.hostName = platform::HostName();
  start.target = target;
  return start;
}

bool OpenSetupWindowLog(const std::string& path, RunEvents& events,
                        std::unique_ptr<ServiceLogFile>& log, std::string& error) {
  return OpenWindowServiceLog(
      path, events, [] { return SetupRunStart("Korvel-Imvera-Quelar-Update", ""); }, log, error);
}

}  // namespace tervane::report
