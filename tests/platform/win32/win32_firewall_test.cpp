// The Windows Firewall query through COM: a manager that cannot be had leaves the state 0 (the
// operator is asked), COM is left as the thread had it, and whatever the machine's manager says
// becomes one of the query's documented states.
#include "platform/win32/win32_firewall.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <gtest/gtest.h>

#include "frontends/win32_firewall_manager.h"
#include "updater/ethernet/firewall_query.h"

namespace tervane {
namespace {

// A class ID nothing is registered under, and a text that is no class ID at all.
constexpr const char* kAbsentManagers[] = {"{6E7A9F0C-3B1D-4C55-9D2E-0123456789AB}", "no class"};

TEST(Win32FirewallTest, AManagerThatCannotBeHadLeavesTheStateZero) {
  for (const char* managerClass : kAbsentManagers) {
    Win32FirewallManager manager(managerClass);
    EXPECT_FALSE(manager.firewall().OpenProfile()) << managerClass;
    EXPECT_EQ(manager.FirewallEnabled(), std::nullopt) << managerClass;
    EXPECT_FALSE(manager.IsPortOpen(9761, FirewallProtocol::kTcp)) << managerClass;
    // The Ethernet start then asks the operator (box 9).
    EXPECT_EQ(QueryFirewall(manager), 0) << managerClass;
  }
}

TEST(Win32FirewallTest, AThreadInAnotherApartmentKeepsItsCom) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    Win32FirewallManager manager(kAbsentManagers[0]);
    EXPECT_EQ(QueryFirewall(manager), 0);
    Win32FirewallManager machine;
    QueryFirewall(machine);
  }
  // Still initialised, once: this is the second of two initialisations to undo.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

TEST(Win32FirewallTest, TheMachinesManagerGivesADocumentedState) {
  Win32FirewallManager manager;
  const std::uint8_t state = QueryFirewall(manager);
  const bool opened = manager.firewall().OpenProfile();
  manager.CloseProfile();
  if (!opened) {
    EXPECT_EQ(state, 0);
    return;
  }
  if (state == kFirewallOff) return;
  // On: each port is open or shut, never both; all three open is go-ahead.
  const std::uint8_t pairs[][2] = {{kDiscoveryPortOpen, kDiscoveryPortShut},
                                   {kCommandPortOpen, kCommandPortShut},
                                   {kUnitPortOpen, kUnitPortShut}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(((state & pair[0]) != 0) + ((state & pair[1]) != 0), 1) << int(state);
  }
  EXPECT_EQ((state & kFirewallGoAhead) != 0,
            (state & (kDiscoveryPortOpen | kCommandPortOpen | kUnitPortOpen)) ==
                (kDiscoveryPortOpen | kCommandPortOpen | kUnitPortOpen));
}

}  // namespace
}  // namespace tervane
