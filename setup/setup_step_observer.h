#pragma once

#include <string>

namespace tervane::setup {

// Told how each step of the setup sequence ended, beside what the log says of it; for the
// run's records (JSON events, a service log). Every call has a default that ignores it.
class SetupStepObserver {
 public:
  enum class RegistryOutcome { kExists, kCreated, kFailed };
  enum class ConfigurationOutcome {
    kMerged,
    kAlreadyMerged,
    kLeftUnchanged,         // not touched (unreadable, too long a path, no backup possible)
    kOriginalPutBack,       // the merge failed and the original is back in its place
    kOriginalKeptAsBackup,  // the merge failed and the original is only in the backup
  };

  virtual ~SetupStepObserver() = default;

  virtual void RegistryKey(const std::string& /*key*/, RegistryOutcome /*outcome*/) {}
  // `backup` is "" when none was made.
  virtual void Configuration(const std::string& /*path*/, const std::string& /*backup*/,
                             ConfigurationOutcome /*outcome*/) {}
  virtual void UnitFound(const std::string& /*model*/, const std::string& /*port*/) {}
  virtual void VersionRead(int /*version*/, bool /*updateNeeded*/) {}
  // `exitStatus` -1: the program could not be started (or was not, `failure` says why).
  virtual void UpdaterRun(const std::string& /*program*/, int /*exitStatus*/,
                          const std::string& /*failure*/) {}
  virtual void DriverScriptRun(const std::string& /*script*/, int /*exitStatus*/,
                               const std::string& /*failure*/) {}
};

}  // namespace tervane::setup
