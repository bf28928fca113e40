/*
 * Keeps registry keys and process runs in memory, so that setup logic can run without touching the
 * machine and be inspected afterwards. Each registry write tests for a refusal first, so a refused
 * one neither changes a key nor counts in `writes`. Setting a value also needs its key to exist
 * already. Programs and scripts go into one list in call order, and the callback, when set,
 * decides their exit status.
 */
#include "platform/virtual/virtual_setup_machine.h"

#include <cctype>

#include "platform/file_system.h"

namespace tervane::platform {

std::string MemoryRegistry::Fold(const std::string& key) {
  std::string folded = key;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

std::uint32_t MemoryRegistry::Refused() {
  // The reason is stored only here: a missing key returns its error and leaves the earlier reason
  // standing.
  lastFailure_ = refusalReason;
  return refuseWrites;
}

std::uint32_t MemoryRegistry::OpenKey(const std::string& key) {
  return HasKey(key) ? 0u : static_cast<std::uint32_t>(kErrorFileNotFound);
}

std::uint32_t MemoryRegistry::CreateKey(const std::string& key) {
  if (refuseWrites != 0) return Refused();
  ++writes;
  // Indexing inserts an empty key when absent and keeps the values of an existing one, so creating
  // a key twice succeeds and counts two writes.
  keys_[Fold(key)];
  return 0;
}

std::uint32_t MemoryRegistry::SetStringValue(const std::string& key, const std::string& name,
                                             const std::string& data) {
  if (refuseWrites != 0) return Refused();
  if (!HasKey(key)) return kErrorFileNotFound;
  ++writes;
  keys_[Fold(key)][name] = Value{false, {data}};
  return 0;
}

std::uint32_t MemoryRegistry::SetMultiStringValue(const std::string& key, const std::string& name,
                                                  const std::vector<std::string>& data) {
  if (refuseWrites != 0) return Refused();
  if (!HasKey(key)) return kErrorFileNotFound;
  ++writes;
  keys_[Fold(key)][name] = Value{true, data};
  return 0;
}

bool MemoryRegistry::HasKey(const std::string& key) const { return keys_.count(Fold(key)) != 0; }

std::map<std::string, MemoryRegistry::Value> MemoryRegistry::Values(const std::string& key) const {
  const auto found = keys_.find(Fold(key));
  return found == keys_.end() ? std::map<std::string, Value>{} : found->second;
}

int RecordingProcessRunner::RunAndWait(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       std::string& failure) {
  runs.push_back({program, arguments, false});
  // The run is recorded before the callback sees it, so one that could not start is listed too.
  const int status = onRun ? onRun(runs.back()) : 0;
  if (status < 0) failure = startFailure;
  return status;
}

int RecordingProcessRunner::RunScriptAndWait(const std::string& script, std::string& failure) {
  runs.push_back({script, {script}, true});
  const int status = onRun ? onRun(runs.back()) : 0;
  if (status < 0) failure = startFailure;
  return status;
}

}  // namespace tervane::platform
