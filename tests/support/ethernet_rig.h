#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_network.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/simulated_network_unit.h"
#include "tests/support/scripted_window_view.h"
#include "tests/support/temp_folder.h"
#include "updater/ethernet/ethernet_dialog_view.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/window/update_window.h"

namespace tervane::test {

// The Ethernet dialog as a test sees it: its controls' last state, and a modal run that is a
// nested run of the event loop, so the window's timer keeps ticking in it.
class ScriptedEthernetDialogView : public EthernetDialogView {
 public:
  explicit ScriptedEthernetDialogView(platform::VirtualEventLoop& loop) : loop_(loop) {}

  void SetInfoText(const std::string& text, int firstVisibleLine) override {
    info = text;
    firstVisible = firstVisibleLine;
  }
  int TargetCount() override { return static_cast<int>(targets.size()); }
  void InsertTarget(int index, const std::string& text) override;
  int TargetSelection() override { return selection; }
  void SelectTarget(int index) override { selection = index; }
  void ClearTargetText() override { selection = -1; }
  void SetIpAddressText(const std::string& text) override { ipAddress = text; }
  void EnableConfirm(bool enabled) override { confirmEnabled = enabled; }
  void AddSystemMenuEntry(const std::string&, unsigned) override {}
  int RunModal() override;
  void EndModal(int result) override;

  std::string info;
  int firstVisible = 0;
  std::vector<std::string> targets;
  int selection = -1;
  std::string ipAddress;
  bool confirmEnabled = false;
  bool open = false;
  int modalRuns = 0;
  std::optional<int> result;
  // While the dialog runs: once `watch` holds, `action` runs (it may set the next pair).
  std::function<bool()> watch;
  std::function<void()> action;
  // A dialog still open after this much virtual time fails the test and ends as Cancel.
  static constexpr std::uint64_t kModalLimitMs = 30 * 60 * 1000;

 private:
  platform::VirtualEventLoop& loop_;
};

// A firewall with every state a test wants: the profile, the on/off state and the port entries.
class FakeFirewall : public FirewallManager {
 public:
  struct Entry {
    bool enabled = false;
    bool enableWorks = false;  // EnablePort succeeds (administrator rights)
  };

  bool OpenProfile() override { return profile; }
  std::optional<bool> FirewallEnabled() override { return enabled; }
  bool IsPortOpen(std::uint16_t port, FirewallProtocol protocol) override;
  void EnablePort(std::uint16_t port, FirewallProtocol protocol) override;

  bool profile = true;
  std::optional<bool> enabled = false;
  std::map<std::pair<std::uint16_t, FirewallProtocol>, Entry> entries;
};

// The updater's window with its Ethernet path on a simulated network, in virtual time, and
// network units the test places on it. The update file is looked for in the rig's folder, which
// is the current folder while the rig lives.
class EthernetRig {
 public:
  static constexpr const char* kHostAddress = "192.168.1.10";
  static constexpr const char* kUpdateFileName = "unit.bin";

  EthernetRig();
  ~EthernetRig();

  // A unit on the network (owned by the rig), listening to the bootloaders' group.
  sim::SimulatedNetworkUnit& AddUnit(sim::SimulatedNetworkUnitConfig config = {});

  // Writes a protocol-180 image whose update file holds `file` (nothing written when null),
  // then launches the window with it and runs until the update has ended or `limitMs` pass.
  // False when it did not end.
  bool Run(const std::optional<std::vector<std::uint8_t>>& file,
           std::uint64_t limitMs = 10 * 60 * 1000);
  // Launches without running.
  void Launch(const std::optional<std::vector<std::uint8_t>>& file);
  bool RunToEnd(std::uint64_t limitMs = 10 * 60 * 1000);
  bool Ended() const { return !window.running && !view.startEnabled; }

  // The operator's part: when box 5 asks for a target, select `index` (-1: "NotInList", the last
  // item) and confirm.
  void ChooseTarget(int index);
  // While the dialog is open: `action` once `when` holds.
  void WhileDialogOpen(std::function<bool()> when, std::function<void()> action) {
    dialog.watch = std::move(when);
    dialog.action = std::move(action);
  }

  std::vector<std::string> LogLines() const;
  // The datagrams of type `type` sent to the bootloaders' group.
  std::vector<platform::VirtualDatagram> Requests(int type) const;

  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  platform::VirtualNetwork network{loop};
  platform::VirtualNetworkHost& host;
  ScriptedWindowView view;
  ScriptedPortDialogView portDialog{loop};
  platform::VirtualSerialPorts ports{clock};
  ScriptedEthernetDialogView dialog{loop};
  FakeFirewall firewall;
  CNvFirmwareUpdaterDlg window;
  EthernetUpdatePath* path = nullptr;
  std::vector<std::unique_ptr<sim::SimulatedNetworkUnit>> units;
  TempFolder folder;
  // Launches with --fast.
  bool fastPace = false;

 private:
  std::filesystem::path previousFolder_;
};

// `length` bytes of a recognisable pattern.
std::vector<std::uint8_t> FilePattern(std::size_t length);

}  // namespace tervane::test
