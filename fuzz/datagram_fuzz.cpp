// Datagrams of network units (protocol 180). The bytes are the unit's side of a whole Ethernet
// update: the updater's window runs its Ethernet path (EthernetUpdatePath over the real sockets
// CUDPReceive, BR770UDPConnect and CR770TCPConnect) on a VirtualNetwork in virtual time, and a
// peer on the network answers every datagram the updater sends (the broadcast query, power-on
// discovery, capture, erase, data and finish requests), the TCP connection and the enable
// command with the next answer taken off the input; see NetworkPeer for the answer's form.
// The update must end within its bounded virtual time, and "Update Complete!" must never be
// logged unless the data requests carried the whole update file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_network.h"
#include "platform/virtual/virtual_serial.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/ethernet_dialog_view.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/window/update_window.h"

namespace {

using tervane::fuzz::FuzzBytes;
using tervane::platform::VirtualDatagram;
using tervane::platform::VirtualNetworkPeer;

constexpr const char* kHostAddress = "192.168.1.10";
constexpr const char* kUnitAddress = "192.168.1.50";
constexpr const char* kOtherAddress = "192.168.1.77";
constexpr const char* kGroup = "230.10.10.11";
constexpr std::size_t kUpdateFileSize = 50;  // three data requests
constexpr std::uint64_t kRunLimitMs = 30 * 60 * 1000;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint8_t> UpdateFile() {
  std::vector<std::uint8_t> bytes(kUpdateFileSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

// The update file, written once. The image names it and the updater opens it by that name,
// which must fit the header's 19 characters: an absolute path in /tmp, one per process (a
// fuzzer must not change its current folder, where its corpus paths lead).
class UpdateFileFixture {
 public:
  UpdateFileFixture() : name_("/tmp/tv" + std::to_string(getpid()) + ".bin") {
    std::FILE* file = std::fopen(name_.c_str(), "wb");
    const std::vector<std::uint8_t> bytes = UpdateFile();
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
  }
  ~UpdateFileFixture() { std::remove(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

const std::string& ImagePath() {
  static UpdateFileFixture updateFile;
  static tervane::fuzz::FixtureFolder folder;
  static const std::string path = [] {
    tervane::image_tool::PackOptions options;
    options.protocol = 180;
    options.name = updateFile.name();
    options.enable = ":01PWD=123456";
    options.reboot = ":01REBOOT";
    options.probe = "?";
    options.errorReply = "?";
    const std::string image = folder.Path("update.eec");
    tervane::fuzz::PackFixtureImage(image, options, {});
    return image;
  }();
  return path;
}

// The network unit, played by the input. For each datagram the updater sends and for each
// block on the TCP connection, one answer: a control byte c (0xFF or the end of the input:
// silence); the answer lands (c & 0x1F) * 40 ms later, from another host when bit 5 is set.
// Bits 6-7 pick its form: 0 raw bytes (length byte, bytes); 1 a reply shaped as the unit's
// (magic, the request's number and type, the unit ID of the last discovery reply, this host's
// address, status 0); 2 the same with a unit ID and status word from the input; 3 as 2, with
// raw bytes after the 20. A connection request takes one byte: accept, refuse or never answer.
class NetworkPeer : public VirtualNetworkPeer {
 public:
  explicit NetworkPeer(FuzzBytes& input) : input_(input) {}

  void SetLink(Link* link) override { link_ = link; }
  void SetOtherLink(Link* link) { other_ = link; }

  void OnDatagram(const VirtualDatagram& datagram, std::uint64_t) override {
    const bool broadcast = datagram.toPort == 30303;
    Answer(
        datagram.bytes,
        [&](std::vector<std::uint8_t> bytes, std::uint32_t delayMs, bool other) {
          Link* link = other && other_ ? other_ : link_;
          link->SendDatagram(broadcast ? 30303 : 16388, datagram.fromAddress, datagram.fromPort,
                             std::move(bytes), delayMs);
        },
        broadcast);
  }

  ConnectAnswer OnConnectRequest(int, std::uint16_t, std::uint64_t) override {
    switch (input_.Choice(3)) {
      case 0:
        return ConnectAnswer::kAccept;
      case 1:
        return ConnectAnswer::kRefuse;
      default:
        return ConnectAnswer::kIgnore;
    }
  }

  void OnStreamData(int connection, const std::vector<std::uint8_t>& bytes,
                    std::uint64_t) override {
    Answer(
        bytes,
        [&](std::vector<std::uint8_t> answer, std::uint32_t delayMs, bool other) {
          if (other) {
            link_->CloseStream(connection, delayMs);
          } else {
            link_->SendStream(connection, std::move(answer), delayMs);
          }
        },
        true);
  }
  void OnStreamClosed(int, std::uint64_t) override {}

 private:
  template <typename Send>
  void Answer(const std::vector<std::uint8_t>& request, Send send, bool rawOnly) {
    if (!link_ || input_.empty()) return;
    const std::uint8_t control = input_.Byte();
    if (control == 0xFF) return;
    const std::uint32_t delayMs = (control & 0x1Fu) * 40u;
    const bool other = (control & 0x20) != 0;
    const unsigned form = rawOnly ? 0 : control >> 6;
    if (form == 0) {
      send(input_.Bytes(96), delayMs, other);
      return;
    }
    std::vector<std::uint8_t> reply(20, 0);
    reply[0] = 0x5A;
    reply[1] = 0xA5;
    reply[4] = request.size() > 4 ? request[4] : 0;
    reply[5] = request.size() > 5 ? request[5] : 0;
    reply[6] = request.size() > 6 ? request[6] : 0;
    std::uint16_t unitId = unitId_;
    std::uint16_t status = 0;
    if (form >= 2) {
      unitId = input_.Word();
      status = input_.Word();
    }
    if (reply[6] == 0) unitId_ = unitId;
    reply[10] = static_cast<std::uint8_t>(unitId >> 8);
    reply[11] = static_cast<std::uint8_t>(unitId);
    const std::uint8_t address[4] = {192, 168, 1, static_cast<std::uint8_t>(other ? 77 : 50)};
    std::copy(address, address + 4, reply.begin() + 12);
    reply[16] = static_cast<std::uint8_t>(status >> 8);
    reply[17] = static_cast<std::uint8_t>(status);
    if (form == 3) {
      const std::vector<std::uint8_t> more = input_.Bytes(64);
      reply.insert(reply.end(), more.begin(), more.end());
    }
    send(std::move(reply), delayMs, other);
  }

  FuzzBytes& input_;
  Link* link_ = nullptr;
  Link* other_ = nullptr;
  std::uint16_t unitId_ = 0x1234;
};

// A host that only lends its link to the unit's peer, so that answers can come from elsewhere.
class OtherHost : public VirtualNetworkPeer {
 public:
  void SetLink(Link* link) override { link_ = link; }
  void OnDatagram(const VirtualDatagram&, std::uint64_t) override {}
  ConnectAnswer OnConnectRequest(int, std::uint16_t, std::uint64_t) override {
    return ConnectAnswer::kRefuse;
  }
  void OnStreamData(int, const std::vector<std::uint8_t>&, std::uint64_t) override {}
  void OnStreamClosed(int, std::uint64_t) override {}
  Link* link() const { return link_; }

 private:
  Link* link_ = nullptr;
};

// The dialog's modal run is a nested run of the loop, so the step timer ticks on in it.
class DialogView : public tervane::EthernetDialogView {
 public:
  explicit DialogView(tervane::platform::VirtualEventLoop& loop) : loop_(loop) {}
  void SetInfoText(const std::string&, int) override {}
  int TargetCount() override { return count_; }
  void InsertTarget(int index, const std::string&) override {
    ++count_;
    if (selection_ >= index) ++selection_;
  }
  int TargetSelection() override { return selection_; }
  void SelectTarget(int index) override { selection_ = index; }
  void ClearTargetText() override { selection_ = -1; }
  void SetIpAddressText(const std::string&) override {}
  void EnableConfirm(bool) override {}
  void AddSystemMenuEntry(const std::string&, unsigned) override {}
  int RunModal() override {
    open_ = true;
    loop_.RunUntil([this] { return !open_; }, kRunLimitMs);
    if (open_) std::abort();  // a dialog that never ends is a hang
    return result_;
  }
  void EndModal(int result) override {
    open_ = false;
    result_ = result;
  }

 private:
  tervane::platform::VirtualEventLoop& loop_;
  int count_ = 0;
  int selection_ = -1;
  bool open_ = false;
  int result_ = tervane::kIdCancel;
};

class OpenFirewall : public tervane::FirewallManager {
 public:
  bool OpenProfile() override { return true; }
  std::optional<bool> FirewallEnabled() override { return false; }
  bool IsPortOpen(std::uint16_t, tervane::FirewallProtocol) override { return true; }
  void EnablePort(std::uint16_t, tervane::FirewallProtocol) override {}
};

// The operator: when the window asks to pick a target, picks the one the input says and
// confirms it.
class OperatorView : public tervane::fuzz::QuietWindowView {
 public:
  int ShowMessageBox(const std::string& text, const std::string&, unsigned) override {
    if (text.starts_with("1. Please select Target Unit") && path && input) {
      tervane::EthernetDialogView& view = path->dialog().view();
      const int count = view.TargetCount();
      if (count > 0)
        view.SelectTarget(static_cast<int>(input->Choice(static_cast<std::size_t>(count))));
      path->dialog().OnConfirm();
    }
    return tervane::kIdOk;
  }
  tervane::EthernetUpdatePath* path = nullptr;
  FuzzBytes* input = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& image = ImagePath();
  FuzzBytes input(data, size);

  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop(clock);
  tervane::platform::VirtualNetwork network(loop);
  tervane::platform::VirtualNetworkHost& host = network.AddHost(kHostAddress);
  tervane::platform::VirtualSerialPorts ports(clock);
  OperatorView view;
  tervane::fuzz::QuietPortDialogView portDialog;
  DialogView dialog(loop);
  OpenFirewall firewall;
  NetworkPeer unit(input);
  OtherHost other;
  network.AddPeer(kUnitAddress, &unit);
  network.JoinGroup(kUnitAddress, kGroup);
  network.AddPeer(kOtherAddress, &other);
  unit.SetOtherLink(other.link());
  {
    tervane::CNvFirmwareUpdaterDlg window(view, portDialog, loop, ports);
    auto ethernet = std::make_unique<tervane::EthernetUpdatePath>(window, host, firewall, dialog);
    view.path = ethernet.get();
    view.input = &input;
    window.SetEthernetPath(std::move(ethernet));

    const char* argv[] = {"TervaneUpdate", "COM3", image.c_str()};
    window.ApplyLaunch(tervane::ParseCommandLine(3, argv));
    window.OnInitDialog();
    const bool ended =
        loop.RunUntil([&] { return !window.running && !view.startEnabled(); }, kRunLimitMs);
    Check(ended);

    const std::string& log = window.catalogue.LogText();
    if (log.find("Update Complete!") != std::string::npos) {
      // Complete only when the data requests carried the whole file, in order.
      std::vector<std::uint8_t> carried;
      bool finishSent = false;
      for (const VirtualDatagram& datagram : network.Datagrams()) {
        if (datagram.toAddress != kGroup || datagram.bytes.size() < 7) continue;
        if (datagram.bytes[6] == 4) {
          carried.insert(carried.end(), datagram.bytes.begin() + 7, datagram.bytes.end());
        }
        if (datagram.bytes[6] == 9) finishSent = true;
      }
      Check(carried == UpdateFile());
      Check(finishSent);
    }
    window.SetEthernetPath(nullptr);
  }
  network.RemovePeer(&unit);
  network.RemovePeer(&other);
  return 0;
}
