#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32/win32_firewall.h"
#include "updater/ethernet/firewall_query.h"

namespace tervane {

// The Ethernet start's firewall on Windows: the Windows Firewall's current profile through COM.
// Where the manager cannot be had (no firewall service, as under Wine) the profile does not open,
// the state stays 0 and the operator is asked.
class Win32FirewallManager final : public FirewallManager {
 public:
  // `managerClass`: the firewall manager's class ID, in braces.
  explicit Win32FirewallManager(std::string managerClass = platform::Win32Firewall::kManagerClass)
      : firewall_(std::move(managerClass)) {}

  bool OpenProfile() override { return firewall_.OpenProfile(); }
  std::optional<bool> FirewallEnabled() override { return firewall_.FirewallEnabled(); }
  bool IsPortOpen(std::uint16_t port, FirewallProtocol protocol) override {
    return firewall_.IsPortOpen(port, static_cast<int>(protocol));
  }
  void EnablePort(std::uint16_t port, FirewallProtocol protocol) override {
    firewall_.EnablePort(port, static_cast<int>(protocol));
  }
  void CloseProfile() override { firewall_.CloseProfile(); }

  platform::Win32Firewall& firewall() { return firewall_; }

 private:
  platform::Win32Firewall firewall_;
};

}  // namespace tervane
