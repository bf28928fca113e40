#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tervane::platform {

// The Windows Firewall's current profile through its COM management interface: the firewall
// manager (INetFwMgr, created in-process on a single-threaded apartment), its local policy, the
// policy's current profile, and the profile's globally open port entries.
//
// COM is initialised by OpenProfile and uninitialised by CloseProfile only when OpenProfile's
// own initialisation took (a thread already in another apartment mode keeps its COM as it was).
class Win32Firewall {
 public:
  // The class ID of the Windows Firewall manager (CLSID_NetFwMgr).
  static constexpr char kManagerClass[] = "{304CE942-6E39-40D8-943A-B913C40C9CD4}";

  // `managerClass`: the manager's class ID, in braces.
  explicit Win32Firewall(std::string managerClass = kManagerClass)
      : managerClass_(std::move(managerClass)) {}
  ~Win32Firewall() { CloseProfile(); }
  Win32Firewall(const Win32Firewall&) = delete;
  Win32Firewall& operator=(const Win32Firewall&) = delete;

  // False when the manager, its policy or its current profile cannot be had (all let go then).
  bool OpenProfile();
  // Whether the firewall is on; nullopt when that cannot be read (or no profile is open).
  std::optional<bool> FirewallEnabled();
  // `ipProtocol`: 6 for TCP, 17 for UDP. True when the profile's globally open ports hold an
  // entry for the port and protocol and it is enabled; any failure gives false.
  bool IsPortOpen(std::uint16_t port, int ipProtocol);
  // Enables that entry when it exists; failures (no administrator rights) are ignored, and a
  // missing entry is not created.
  void EnablePort(std::uint16_t port, int ipProtocol);
  // Lets go of the profile, the policy and the manager, then of COM.
  void CloseProfile();

 private:
  // The port's entry (an INetFwOpenPort*, to be released), or null.
  void* PortEntry(std::uint16_t port, int ipProtocol);

  std::string managerClass_;
  void* manager_ = nullptr;  // INetFwMgr*
  void* policy_ = nullptr;   // INetFwPolicy*
  void* profile_ = nullptr;  // INetFwProfile*
  bool comInitialised_ = false;
};

}  // namespace tervane::platform
