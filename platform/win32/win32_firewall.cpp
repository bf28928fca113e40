/*
 * Reads the Windows Firewall's state and enables existing port entries through COM. Opening walks
 * from manager to policy to current profile and keeps a reference to each; the queries start from
 * the profile and answer "unknown", false or nothing when it is absent. Opening and closing belong
 * on the same thread, because COM initialisation is counted per thread.
 */
#include "platform/win32/win32_firewall.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <netfw.h>
// clang-format on

#include <vector>

namespace tervane::platform {
namespace {

// `Interface` has to be the type the pointer was stored as, since void* keeps no trace of it. The
// pointer is nulled through the reference, so releasing again does nothing.
template <typename Interface>
void Release(void*& object) {
  if (object != nullptr) static_cast<Interface*>(object)->Release();
  object = nullptr;
}

bool ClassId(const std::string& text, CLSID& id) {
  std::vector<wchar_t> wide(text.begin(), text.end());
  wide.push_back(L'\0');
  return SUCCEEDED(CLSIDFromString(wide.data(), &id));
}

}  // namespace

bool Win32Firewall::OpenProfile() {
  // Reopening first drops the earlier references and COM initialisation, keeping the counts
  // balanced.
  CloseProfile();
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE: COM is there in another mode, which serves the query as well; it was
  // not this call's to set up, so it is not this object's to take down.
  if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) return false;
  // S_FALSE, for COM already initialised in this mode, also succeeds and also needs its own
  // CoUninitialize.
  comInitialised_ = SUCCEEDED(initialised);
  CLSID managerClass{};
  INetFwMgr* manager = nullptr;
  INetFwPolicy* policy = nullptr;
  INetFwProfile* profile = nullptr;
  if (ClassId(managerClass_, managerClass) &&
      SUCCEEDED(CoCreateInstance(managerClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr),
                                 reinterpret_cast<void**>(&manager))) &&
      manager != nullptr) {
    // Stored as soon as it is obtained, so that CloseProfile below releases whatever was reached
    // if a later step fails.
    manager_ = manager;
    if (SUCCEEDED(manager->get_LocalPolicy(&policy)) && policy != nullptr) {
      policy_ = policy;
      if (SUCCEEDED(policy->get_CurrentProfile(&profile)) && profile != nullptr) {
        profile_ = profile;
        return true;
      }
    }
  }
  CloseProfile();
  return false;
}

std::optional<bool> Win32Firewall::FirewallEnabled() {
  if (profile_ == nullptr) return std::nullopt;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (FAILED(static_cast<INetFwProfile*>(profile_)->get_FirewallEnabled(&enabled))) {
    return std::nullopt;
  }
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
  return enabled != VARIANT_FALSE;
}

void* Win32Firewall::PortEntry(std::uint16_t port, int ipProtocol) {
  if (profile_ == nullptr) return nullptr;
  INetFwOpenPorts* ports = nullptr;
  if (FAILED(static_cast<INetFwProfile*>(profile_)->get_GloballyOpenPorts(&ports)) ||
      ports == nullptr) {
    return nullptr;
  }
  INetFwOpenPort* entry = nullptr;
  if (FAILED(ports->Item(port, static_cast<NET_FW_IP_PROTOCOL>(ipProtocol), &entry))) {
    entry = nullptr;
  }
  // The entry holds its own reference and outlives the collection; the caller releases it.
  ports->Release();
  return entry;
}

bool Win32Firewall::IsPortOpen(std::uint16_t port, int ipProtocol) {
  void* entry = PortEntry(port, ipProtocol);
  if (entry == nullptr) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  const bool open = SUCCEEDED(static_cast<INetFwOpenPort*>(entry)->get_Enabled(&enabled)) &&
                    enabled != VARIANT_FALSE;
  Release<INetFwOpenPort>(entry);
  return open;
}

void Win32Firewall::EnablePort(std::uint16_t port, int ipProtocol) {
  void* entry = PortEntry(port, ipProtocol);
  if (entry == nullptr) return;
  static_cast<INetFwOpenPort*>(entry)->put_Enabled(VARIANT_TRUE);
  Release<INetFwOpenPort>(entry);
}

// Interfaces go before CoUninitialize, which may unload the code behind them. A repeated call
// finds null pointers and a cleared flag, so the destructor may follow an explicit close.
void Win32Firewall::CloseProfile() {
  Release<INetFwProfile>(profile_);
  Release<INetFwPolicy>(policy_);
  Release<INetFwMgr>(manager_);
  if (comInitialised_) CoUninitialize();
  comInitialised_ = false;
}

}  // namespace tervane::platform
