#pragma once

#include <cstdint>
#include <optional>

namespace tervane {

// `FirewallState` bits.
enum FirewallBits : std::uint8_t {
  kFirewallOff = 0x01,        // off, or its on/off state cannot be read
  kFirewallGoAhead = 0x02,    // all three ports open, or the operator confirmed the exception
  kDiscoveryPortOpen = 0x04,  // UDP 30303
  kCommandPortOpen = 0x08,    // TCP 9761
  kUnitPortOpen = 0x10,       // UDP 16388
  kDiscoveryPortShut = 0x20,
  kCommandPortShut = 0x40,
  kUnitPortShut = 0x80,
};

enum class FirewallProtocol : std::uint8_t { kTcp = 6, kUdp = 17 };

// The machine's firewall as the Ethernet start asks it: its current profile, whether it is on,
// and the profile's globally open port entries.
class FirewallManager {
 public:
  virtual ~FirewallManager() = default;
  // False when the firewall manager or its current profile cannot be had.
  virtual bool OpenProfile() = 0;
  // Whether the firewall is on; nullopt when that cannot be read.
  virtual std::optional<bool> FirewallEnabled() = 0;
  // True when an entry for the port exists and is enabled; any failure gives false.
  virtual bool IsPortOpen(std::uint16_t port, FirewallProtocol protocol) = 0;
  // Enables an existing entry for the port; failures are ignored, a missing entry stays missing.
  virtual void EnablePort(std::uint16_t port, FirewallProtocol protocol) = 0;
  // Lets go of the profile.
  virtual void CloseProfile() {}
};

// What a machine without that firewall manager has to say (this one on Linux): no manager, so
// the state stays 0 and the operator is asked whether the program may pass.
class AbsentFirewallManager final : public FirewallManager {
 public:
  bool OpenProfile() override { return false; }
  std::optional<bool> FirewallEnabled() override { return std::nullopt; }
  bool IsPortOpen(std::uint16_t, FirewallProtocol) override { return false; }
  void EnablePort(std::uint16_t, FirewallProtocol) override {}
};

// Fills `FirewallState`: firewall off → 0x01; else the open or still-shut bit of TCP 9761,
// UDP 30303 and UDP 16388 after trying to enable the shut ones; exactly the three open bits
// become 0x1E (go ahead).
std::uint8_t QueryFirewall(FirewallManager& manager);

}  // namespace tervane
