#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine_registry.h"
#include "platform/process_runner.h"
#include "platform/user_rights.h"

namespace tervane::platform {

// HKEY_LOCAL_MACHINE in memory, for tests of the setup logic. Key names compare without regard
// to case, as Windows compares them.
class MemoryRegistry : public MachineRegistry {
 public:
  struct Value {
    bool multiString = false;
    std::vector<std::string> strings;
    bool operator==(const Value&) const = default;
  };

  std::uint32_t OpenKey(const std::string& key) override;
  std::uint32_t CreateKey(const std::string& key) override;
  std::uint32_t SetStringValue(const std::string& key, const std::string& name,
                               const std::string& data) override;
  std::uint32_t SetMultiStringValue(const std::string& key, const std::string& name,
                                    const std::vector<std::string>& data) override;
  std::string LastFailure() const override { return lastFailure_; }

  bool HasKey(const std::string& key) const;
  // The key's values by name; empty when it has none or is absent.
  std::map<std::string, Value> Values(const std::string& key) const;

  // Every write fails with this Windows error and reason while set (0: writes succeed).
  std::uint32_t refuseWrites = 0;
  std::string refusalReason;
  int writes = 0;

 private:
  static std::string Fold(const std::string& key);
  std::uint32_t Refused();

  std::map<std::string, std::map<std::string, Value>> keys_;
  std::string lastFailure_;
};

// Records the programs and scripts a test's setup sequence runs, and what the current folder was.
class RecordingProcessRunner : public ProcessRunner {
 public:
  struct Run {
    std::string program;  // the script's name for a script
    std::vector<std::string> arguments;
    bool script = false;
    bool operator==(const Run&) const = default;
  };

  int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
                 std::string& failure) override;
  int RunScriptAndWait(const std::string& script, std::string& failure) override;

  std::vector<Run> runs;
  // Called for each run (a test may update a unit there); the result is the exit status, -1
  // for "could not start" with `startFailure` as the reason.
  std::function<int(const Run&)> onRun;
  std::string startFailure = "no such program";
};

// A fixed answer, and for a refusal the reason a back-end would give (none by default).
class FixedUserRights : public UserRights {
 public:
  explicit FixedUserRights(bool administrator, std::string reason = "")
      : administrator_(administrator), reason_(std::move(reason)) {}
  bool IsUserAdministrator() override { return administrator_; }
  std::string RefusalReason() const override { return administrator_ ? "" : reason_; }

 private:
  bool administrator_;
  std::string reason_;
};

}  // namespace tervane::platform
