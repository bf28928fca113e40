/*
 * Asks the machine's firewall about the three ports the update uses, tries to enable the shut
 * ones, and returns the findings as `FirewallState` bits, or 0 when no profile can be opened.
 */
#include "updater/ethernet/firewall_query.h"

namespace tervane {

std::uint8_t QueryFirewall(FirewallManager& manager) {
  std::uint8_t state = 0;
  if (manager.OpenProfile()) {
    const std::optional<bool> enabled = manager.FirewallEnabled();
    if (!enabled || !*enabled) {
      state = kFirewallOff;
    } else {
      struct Port {
        std::uint16_t number;
        FirewallProtocol protocol;
        std::uint8_t openBit;
        std::uint8_t shutBit;
      };
      const Port ports[] = {
          {9761, FirewallProtocol::kTcp, kCommandPortOpen, kCommandPortShut},
          {30303, FirewallProtocol::kUdp, kDiscoveryPortOpen, kDiscoveryPortShut},
          {16388, FirewallProtocol::kUdp, kUnitPortOpen, kUnitPortShut},
      };
      for (const Port& port : ports) {
        if (manager.IsPortOpen(port.number, port.protocol)) {
          state |= port.openBit;
          continue;
        }
        manager.EnablePort(port.number, port.protocol);
        // The port is asked again because `EnablePort` reports no result. If only UDP 30303 stays
        // shut, the state is 0x08 | 0x20 | 0x10 = 0x38, without the go-ahead.
        state |= manager.IsPortOpen(port.number, port.protocol) ? port.openBit : port.shutBit;
      }
    }
    manager.CloseProfile();
  }
  if (state == (kDiscoveryPortOpen | kCommandPortOpen | kUnitPortOpen)) {
    state |= kFirewallGoAhead;
  }
  return state;
}

}  // namespace tervane
