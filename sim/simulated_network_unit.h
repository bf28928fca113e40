#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual/virtual_network.h"

namespace tervane::sim {

struct SimulatedNetworkUnitConfig {
  std::string address = "192.168.1.50";
  std::string name = "QVLED";             // 5 characters, bytes 0 to 4 of the broadcast reply
  std::string tag = "T001";               // 4 characters, bytes 6 to 9
  std::string mac = "00-04-A3-10-20-30";  // 17 characters, bytes 12 to 28
  std::uint16_t unitId = 0x1234;
  // The application's enable command, as the image header carries it (the line without CR LF).
  std::string enableCommand = ":01PWD=123456";
  // The command that restarts the application into its bootloader.
  std::string rebootCommand = ":01REBOOT";
  bool startInBootloader = false;
  // From the reboot command to the bootloader answering power-on discovery.
  std::uint32_t restartMs = 1500;
  std::uint32_t eraseMs = 2000;
  std::uint32_t replyDelayMs = 2;
  // What the bootloader spends on each data request (writing its bytes) before it acknowledges
  // it, in place of the reply delay. It takes one at a time: a request that comes meanwhile
  // waits for the one before.
  std::uint32_t dataMs = 1;
};

struct SimulatedNetworkUnitFaults {
  int refuseEnables = 0;         // the first N enable commands are answered "pw=0"
  bool refuseTcp = false;        // connections to 9761 are refused
  bool neverAcceptTcp = false;   // connections to 9761 are never answered
  bool twinInDiscovery = false;  // a second unit (ID + 1) answers power-on discovery too
  int loseDataAck = 0;           // the reply to data request N (from 1) is lost; 0: none
  int statusErrorAtData = 0;     // data request N (from 1) is answered with `statusBits`
  std::uint16_t statusBits = 0;
  bool noFinishReply = false;
  // The bootloader's datagrams count from 1 (power-on discovery answers included): this one
  // arrives cut to its first half; this one with bit 0 of its middle byte flipped; this one
  // twice; after this many the bootloader answers nothing more.
  int cutReply = 0;
  int flipReplyByte = 0;
  int duplicateReply = 0;
  int silentAfterReplies = 0;
};

// A network unit: its application answers the broadcast query on UDP 30303 and takes the enable
// and reboot commands on TCP 9761; after the reboot its bootloader answers the unit datagram
// protocol on the group 230.10.10.11, port 16388: power-on discovery, capture, erase, data and
// finish. It keeps the file it received, for a test to compare with what was sent.
class SimulatedNetworkUnit final : public platform::VirtualNetworkPeer {
 public:
  static constexpr std::uint16_t kDiscoveryPort = 30303;
  static constexpr std::uint16_t kCommandPort = 9761;
  static constexpr std::uint16_t kUnitPort = 16388;
  static constexpr const char* kGroup = "230.10.10.11";

  explicit SimulatedNetworkUnit(SimulatedNetworkUnitConfig config = {});

  SimulatedNetworkUnitConfig& config() { return config_; }
  SimulatedNetworkUnitFaults& faults() { return faults_; }

  bool inBootloader(std::uint64_t nowMs) const;
  bool captured() const { return captured_; }
  bool finished() const { return finished_; }
  const std::vector<std::uint8_t>& receivedFile() const { return file_; }
  // Every command line taken on TCP, without its CR LF.
  const std::vector<std::string>& commands() const { return commands_; }
  int dataRequests() const { return dataRequests_; }
  int repliesMeant() const { return replies_; }

  void SetLink(Link* link) override { link_ = link; }
  void OnDatagram(const platform::VirtualDatagram& datagram, std::uint64_t nowMs) override;
  ConnectAnswer OnConnectRequest(int connection, std::uint16_t port, std::uint64_t nowMs) override;
  void OnStreamData(int connection, const std::vector<std::uint8_t>& bytes,
                    std::uint64_t nowMs) override;
  void OnStreamClosed(int connection, std::uint64_t nowMs) override;

 private:
  void AnswerBroadcastQuery(const platform::VirtualDatagram& datagram);
  void AnswerUnitRequest(const platform::VirtualDatagram& datagram, std::uint64_t nowMs);
  void TakeCommandLine(int connection, const std::string& line, std::uint64_t nowMs);
  // A reply of `type` to the request numbered `sequence`, from unit `unitId`.
  std::vector<std::uint8_t> Reply(std::uint8_t type, std::uint16_t sequence, std::uint16_t unitId,
                                  std::uint16_t status) const;

  SimulatedNetworkUnitConfig config_;
  SimulatedNetworkUnitFaults faults_;
  Link* link_ = nullptr;
  // The bootloader runs from this instant on (never, while the application runs).
  std::uint64_t bootloaderFromMs_;
  bool captured_ = false;
  bool finished_ = false;
  std::uint64_t erasedAtMs_ = 0;
  int enablesRefused_ = 0;
  bool enabled_ = false;
  int dataRequests_ = 0;
  int replies_ = 0;
  std::uint8_t dataSequence_ = 0;
  std::uint64_t dataDoneAtMs_ = 0;  // when the last data request taken is written
  std::vector<std::uint8_t> file_;
  std::vector<std::string> commands_;
  std::string pendingLine_;
};

}  // namespace tervane::sim
