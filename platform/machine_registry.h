#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::platform {

// Keys below HKEY_LOCAL_MACHINE, named by their path with backslashes
// ("SYSTEM\CurrentControlSet\Control\Class\{...}"). Results are Windows error numbers, 0 for
// success (kErrorFileNotFound, 2, when a key to open is not there).
class MachineRegistry {
 public:
  virtual ~MachineRegistry() = default;

  // RegOpenKeyW: 0 when the key exists.
  virtual std::uint32_t OpenKey(const std::string& key) = 0;
  // RegCreateKeyW: creates the key and any missing parents; 0 also when it was there.
  virtual std::uint32_t CreateKey(const std::string& key) = 0;
  // RegSetValueExW with REG_SZ (the data is stored with its terminating NUL).
  virtual std::uint32_t SetStringValue(const std::string& key, const std::string& name,
                                       const std::string& data) = 0;
  // RegSetValueExW with REG_MULTI_SZ (each string with its NUL, then the empty string).
  virtual std::uint32_t SetMultiStringValue(const std::string& key, const std::string& name,
                                            const std::vector<std::string>& data) = 0;

  // Why the last failing call failed, in words for the log ("" when nothing failed).
  virtual std::string LastFailure() const = 0;
};

}  // namespace tervane::platform
