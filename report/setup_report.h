#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report/run_events.h"
#include "report/service_log.h"
#include "setup/setup_step_observer.h"
#include "setup/setup_window_view.h"

namespace tervane::report {

// Stands in front of the setup window's own view and reports each log line and each box (all
// of the setup assistant's boxes have OK alone) as the window shows them.
class ReportingSetupView final : public setup::SetupWindowView {
 public:
  ReportingSetupView(setup::SetupWindowView& view, RunEvents& events)
      : view_(view), events_(events) {}

  // The log only grows, except that Start empties it; what is new is reported.
  void ShowLog(const std::string& logText) override;
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  void RequestClose() override {
    closeRequested_ = true;
    view_.RequestClose();
  }
  void RunAboutBox() override { view_.RunAboutBox(); }

  // How a window's run ended: complete once the final "Process Completed" box was shown,
  // refused when the opening checks closed the window, otherwise cancelled (closed unfinished).
  RunResult WindowResult() const;

 private:
  setup::SetupWindowView& view_;
  RunEvents& events_;
  std::string reportedLog_;
  bool closeRequested_ = false;
  bool completed_ = false;
};

// Collects how each setup step ended, for the run's end.
class SetupStepRecorder final : public setup::SetupStepObserver {
 public:
  void RegistryKey(const std::string& key, RegistryOutcome outcome) override;
  void Configuration(const std::string& path, const std::string& backup,
                     ConfigurationOutcome outcome) override;
  void UnitFound(const std::string& model, const std::string& port) override;
  void VersionRead(int version, bool updateNeeded) override;
  void UpdaterRun(const std::string& program, int exitStatus, const std::string& failure) override;
  void DriverScriptRun(const std::string& script, int exitStatus,
                       const std::string& failure) override;

  SetupSteps& steps() { return steps_; }

 private:
  SetupSteps steps_;
};

// The setup window programs' command line (argv[0] first): "--log FILE" or "--log=FILE" names
// the service log into `logFile`. Other arguments are left alone as they always were, except
// an option that begins with "--", which is refused. "" when it can be used, otherwise why not.
std::string ReadSetupWindowArguments(const std::vector<std::string>& arguments,
                                     std::string& logFile);

// The start of a setup run: the program, its version and this host; `target` names what it
// prepares (the Wine prefix, or "this machine").
RunStart SetupRunStart(const std::string& program, const std::string& target);

// The Korvel-Imvera-Quelar-Update window's --log FILE at `path` (OpenWindowServiceLog).
bool OpenSetupWindowLog(const std::string& path, RunEvents& events,
                        std::unique_ptr<ServiceLogFile>& log, std::string& error);

}  // namespace tervane::report
