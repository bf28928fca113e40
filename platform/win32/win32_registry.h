#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine_registry.h"

namespace tervane::platform {

// HKEY_LOCAL_MACHINE of the running Windows machine. Keys are opened for the one call and closed
// again; values go in as REG_SZ (UTF-16 with its terminating NUL) and REG_MULTI_SZ (each string
// with its NUL, then the empty string), as the host software reads them.
class Win32Registry final : public MachineRegistry {
 public:
  std::uint32_t OpenKey(const std::string& key) override;
  std::uint32_t CreateKey(const std::string& key) override;
  std::uint32_t SetStringValue(const std::string& key, const std::string& name,
                               const std::string& data) override;
  std::uint32_t SetMultiStringValue(const std::string& key, const std::string& name,
                                    const std::vector<std::string>& data) override;
  std::string LastFailure() const override { return lastFailure_; }

 private:
  std::uint32_t SetValue(const std::string& key, const std::string& name, unsigned long type,
                         const std::wstring& data);
  // Records why `call` failed for the log and returns the error.
  std::uint32_t Result(long error, const char* call, const std::string& key);

  std::string lastFailure_;
};

}  // namespace tervane::platform
