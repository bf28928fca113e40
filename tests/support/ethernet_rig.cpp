/*
 * Drives the updater window and its Ethernet path over a simulated network in virtual time. The
 * constructor wires window, host, firewall and dialog together, Launch writes the input files and
 * opens the window, and RunToEnd turns the event loop until the update has ended. The dialog's
 * modal run is nested in that same loop, where a watch and action pair plays the operator. The rig
 * changes the process's current folder while it lives, so other relative paths in the test resolve
 * there too.
 */
#include "tests/support/ethernet_rig.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tools/image/pack.h"
#include "updater/core/command_line.h"

namespace tervane::test {

// With item 1 selected, inserting at 0 or 1 moves the selection to 2, and inserting at 2 leaves
// it. No selection (-1) stays as it is, since an index is at least 0.
void ScriptedEthernetDialogView::InsertTarget(int index, const std::string& text) {
  targets.insert(targets.begin() + index, text);
  // A combo box keeps its selection on the item, which moves with insertions before it.
  if (selection >= index) ++selection;
}

int ScriptedEthernetDialogView::RunModal() {
  ++modalRuns;
  open = true;
  result.reset();
  for (;;) {
    const bool hit = loop_.RunUntil([this] { return watch && watch(); }, kModalLimitMs);
    // Tested before the timeout, so a dialog closed during the wait returns its code and is not
    // reported as hanging.
    if (!open) return result.value_or(kIdCancel);
    if (!hit) {
      ADD_FAILURE() << "the Ethernet dialog never ended";
      open = false;
      return kIdCancel;
    }
    // The pair is taken out and cleared before the action runs. Clearing it afterwards would wipe
    // a next pair set by the action, and a watch that stays true would fire again.
    std::function<void()> act = std::move(action);
    watch = nullptr;
    action = nullptr;
    if (act) act();
  }
}

void ScriptedEthernetDialogView::EndModal(int code) {
  // The state is set before the loop is told to quit, because RunModal reads both values once its
  // wait returns.
  open = false;
  result = code;
  loop_.Quit(code);
}

bool FakeFirewall::IsPortOpen(std::uint16_t port, FirewallProtocol protocol) {
  auto found = entries.find({port, protocol});
  return found != entries.end() && found->second.enabled;
}

void FakeFirewall::EnablePort(std::uint16_t port, FirewallProtocol protocol) {
  auto found = entries.find({port, protocol});
  // A port without an entry, or one whose enableWorks is false, stays closed without any error;
  // only IsPortOpen shows the outcome.
  if (found != entries.end() && found->second.enableWorks) found->second.enabled = true;
}

std::vector<std::uint8_t> FilePattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  // The values run 11, 48, 85 and so on, wrapping from 233 to 14. As 37 is odd, they repeat only
  // after 256 bytes.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

EthernetRig::EthernetRig()
    : host(network.AddHost(kHostAddress)),
      window(view, portDialog, loop, ports),
      previousFolder_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder.path());
  auto ethernet = std::make_unique<EthernetUpdatePath>(window, host, firewall, dialog);
  // The window takes ownership in the next step, so this plain pointer is valid only until the
  // path is replaced.
  path = ethernet.get();
  window.SetEthernetPath(std::move(ethernet));
}

EthernetRig::~EthernetRig() {
  window.SetEthernetPath(nullptr);
  // The units are destroyed before the network, being declared after it, so it must let go of
  // their pointers first.
  for (auto& unit : units) network.RemovePeer(unit.get());
  // Leaves the temporary folder before its own destructor, which runs after this body, removes it.
  std::filesystem::current_path(previousFolder_);
}

sim::SimulatedNetworkUnit& EthernetRig::AddUnit(sim::SimulatedNetworkUnitConfig config) {
  // Each unit has its own allocation, so the returned reference and the network's pointer survive
  // growth of the vector.
  units.push_back(std::make_unique<sim::SimulatedNetworkUnit>(std::move(config)));
  sim::SimulatedNetworkUnit& unit = *units.back();
  network.AddPeer(unit.config().address, &unit);
  network.JoinGroup(unit.config().address, sim::SimulatedNetworkUnit::kGroup);
  return unit;
}

void EthernetRig::Launch(const std::optional<std::vector<std::uint8_t>>& file) {
  sim::SimulatedNetworkUnitConfig unitConfig;
  image_tool::PackOptions options;
  options.protocol = 180;
  options.name = kUpdateFileName;
  // The commands come from a default unit configuration, so a unit added with other commands will
  // not match this image.
  options.enable = unitConfig.enableCommand;
  options.reboot = unitConfig.rebootCommand;
  options.probe = "?";
  options.errorReply = "?";
  std::string error;
  std::vector<std::string> lines;
  EXPECT_TRUE(image_tool::BuildHeaderLines(options, lines, error)) << error;
  const std::string imagePath = folder.Path("update.eec");
  EXPECT_TRUE(image_tool::WriteImageFile(imagePath, lines, error)) << error;
  if (file) {
    std::ofstream out(folder.Path(kUpdateFileName), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file->data()),
              static_cast<std::streamsize>(file->size()));
  }
  std::vector<const char*> argv = {"TervaneUpdate", "COM3", imagePath.c_str()};
  if (fastPace) argv.push_back("--fast");
  window.ApplyLaunch(ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
  window.OnInitDialog();
}

bool EthernetRig::RunToEnd(std::uint64_t limitMs) {
  if (!loop.RunUntil([this] { return Ended(); }, limitMs)) return false;
  // A few more ticks: nothing may happen after the end.
  loop.RunFor(500);
  return true;
}

bool EthernetRig::Run(const std::optional<std::vector<std::uint8_t>>& file, std::uint64_t limitMs) {
  Launch(file);
  return RunToEnd(limitMs);
}

void EthernetRig::ChooseTarget(int index) {
  // Replaces any earlier box handler and answers every box with OK. The index is resolved when the
  // box appears: with three targets listed by then, -1 selects item 2.
  view.messages.onBox = [this, index](const ScriptedMessageView::BoxCall& box) {
    if (box.title == "User Action") {
      dialog.selection = index < 0 ? dialog.TargetCount() - 1 : index;
      path->dialog().OnConfirm();
    }
    return kIdOk;
  };
}

std::vector<std::string> EthernetRig::LogLines() const {
  return SplitLogLines(window.catalogue.LogText());
}

std::vector<platform::VirtualDatagram> EthernetRig::Requests(int type) const {
  std::vector<platform::VirtualDatagram> found;
  for (const platform::VirtualDatagram& datagram : network.Datagrams()) {
    // The type is the byte at index 6, so shorter datagrams are passed over before it is read.
    if (datagram.toAddress == sim::SimulatedNetworkUnit::kGroup && datagram.bytes.size() >= 7 &&
        datagram.bytes[6] == type) {
      found.push_back(datagram);
    }
  }
  return found;
}

}  // namespace tervane::test
