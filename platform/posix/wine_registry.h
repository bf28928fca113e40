#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine_registry.h"
#include "platform/posix/wine_prefix.h"

namespace tervane::platform {

// HKEY_LOCAL_MACHINE of a Wine prefix: its hive system.reg, in Wine's own text format, so that
// the Windows programs of that prefix see what we write.
//
// A write reads the hive, changes the lines of the one key it touches and adds what is new,
// keeps every other line byte for byte, and replaces the file atomically (a new file beside
// it, then a rename). New values are written as Wine writes them: REG_SZ as "Name"="text",
// REG_MULTI_SZ as hex(7): UTF-16LE bytes with Wine's line continuations. Wine's link keys
// (CurrentControlSet leads to ControlSet001) are followed, as Wine follows them. While the
// prefix's wineserver runs it owns the hive and rewrites it when it ends, so every write is
// refused then (kErrorAccessDenied, LastFailure() says why). A prefix without system.reg is a
// fresh one: the first write creates the hive with Wine's header (and, for a key below it,
// Wine's CurrentControlSet link). A new key gets its own section; its parents need none, as
// Wine creates them when it loads the hive.
//
// Key and value names compare without regard to letter case (ASCII letters).
class WineRegistry final : public MachineRegistry {
 public:
  explicit WineRegistry(WinePrefix prefix);

  std::uint32_t OpenKey(const std::string& key) override;
  std::uint32_t CreateKey(const std::string& key) override;
  std::uint32_t SetStringValue(const std::string& key, const std::string& name,
                               const std::string& data) override;
  std::uint32_t SetMultiStringValue(const std::string& key, const std::string& name,
                                    const std::vector<std::string>& data) override;
  std::string LastFailure() const override { return lastFailure_; }

  // A string value (REG_SZ or REG_EXPAND_SZ, as UTF-8): false when the hive, the key or the
  // value is not there or the value has another form.
  bool ReadStringValue(const std::string& key, const std::string& name, std::string& data) const;

  std::string HivePath() const { return prefix_.Path() + "/system.reg"; }

 private:
  // Writes one value: a REG_SZ of strings[0], or a REG_MULTI_SZ of all of them.
  std::uint32_t SetValue(const std::string& key, const std::string& name, bool multi,
                         const std::vector<std::string>& strings);
  std::uint32_t Fail(std::uint32_t error, std::string why);

  WinePrefix prefix_;
  std::string lastFailure_;
};

}  // namespace tervane::platform
