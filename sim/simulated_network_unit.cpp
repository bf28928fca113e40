/*
 * Simulates a network unit with two modes, chosen by the time passed in. As an application it
 * answers the broadcast query and takes text commands over a stream; an enable command followed by
 * the reboot command schedules the switch to the bootloader. There it refuses streams and answers
 * binary requests instead: discovery, capture, erase, data blocks and finish. Capture must come
 * before the last three, and the blocks collect in file_.
 */
#include "sim/simulated_network_unit.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "updater/ethernet/discovery_reply.h"

namespace tervane::sim {
namespace {

// As the initial bootloaderFromMs_ it keeps the unit in its application until a reboot command
// sets a real time.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// 28 characters of text, then 0x00 and 0x0A.
constexpr std::size_t kQueryLength = 30;
constexpr char kQueryText[] = "Discovery: Who is out there?";

// Big-endian: bytes 0x12 0x34 read as 0x1234. A word that runs past the end reads as 0.
std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (bytes.size() < offset + 2) return 0;
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// Unlike Word, this does not check the size: the caller must have made room for both bytes.
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

// Text beyond the field length is cut; after a shorter text the buffer keeps its fill.
void PutText(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text,
             std::size_t length) {
  for (std::size_t i = 0; i < length && i < text.size(); ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(text[i]);
  }
}

}  // namespace

SimulatedNetworkUnit::SimulatedNetworkUnit(SimulatedNetworkUnitConfig config)
    : config_(std::move(config)), bootloaderFromMs_(kNever) {}

bool SimulatedNetworkUnit::inBootloader(std::uint64_t nowMs) const {
  return config_.startInBootloader || nowMs >= bootloaderFromMs_;
}

void SimulatedNetworkUnit::OnDatagram(const platform::VirtualDatagram& datagram,
                                      std::uint64_t nowMs) {
  if (!link_) return;
  if (datagram.toPort == kDiscoveryPort && !inBootloader(nowMs)) {
    AnswerBroadcastQuery(datagram);
  } else if (datagram.toPort == kUnitPort && inBootloader(nowMs)) {
    AnswerUnitRequest(datagram, nowMs);
  }
}

void SimulatedNetworkUnit::AnswerBroadcastQuery(const platform::VirtualDatagram& datagram) {
  // Only the exact query is answered.
  if (datagram.bytes.size() != kQueryLength ||
      !std::equal(kQueryText, kQueryText + 28, datagram.bytes.begin()) ||
      datagram.bytes[28] != 0x00 || datagram.bytes[29] != 0x0A) {
    return;
  }
  // Filled with spaces, so that names and tags shorter than their fields come out padded.
  std::vector<std::uint8_t> reply(31, ' ');
  using namespace discovery_reply;
  PutText(reply, kNameOffset, config_.name, kNameLength);
  PutText(reply, kTagOffset, config_.tag, kTagLength);
  reply[kTagOffset + kTagLength] = '\r';
  reply[kTagOffset + kTagLength + 1] = '\n';
  PutText(reply, kMacOffset, config_.mac, kMacLength);
  reply[kMacOffset + kMacLength] = '\r';
  reply[kMacOffset + kMacLength + 1] = '\n';
  link_->SendDatagram(kDiscoveryPort, datagram.fromAddress, datagram.fromPort, std::move(reply),
                      config_.replyDelayMs);
}

// Builds the 20-byte reply shared by all request types. It echoes the request's sequence so the
// host can match the two; bytes not set here stay 0.
std::vector<std::uint8_t> SimulatedNetworkUnit::Reply(std::uint8_t type, std::uint16_t sequence,
                                                      std::uint16_t unitId,
                                                      std::uint16_t status) const {
  std::vector<std::uint8_t> reply(20, 0);
  reply[0] = 0x5A;
  reply[1] = 0xA5;
  PutWord(reply, 4, sequence);
  reply[6] = type;
  PutWord(reply, 10, unitId);
  // Parts that do not parse from the address stay 0.
  int parts[4] = {0, 0, 0, 0};
  std::sscanf(config_.address.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
  for (int i = 0; i < 4; ++i)
    reply[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(parts[i]);
  PutWord(reply, 16, status);
  // Read when the reply is built, so a data reply already counts the block it acknowledges: the
  // first accepted block after an erase reports 1.
  reply[18] = dataSequence_;
  return reply;
}

void SimulatedNetworkUnit::AnswerUnitRequest(const platform::VirtualDatagram& datagram,
                                             std::uint64_t nowMs) {
  const std::vector<std::uint8_t>& request = datagram.bytes;
  // Seven bytes is the shortest request: two marker bytes, target ID, sequence and type. Block
  // data starts at byte 7.
  if (request.size() < 7 || request[0] != 0x5A || request[1] != 0xA5) return;
  const std::uint16_t target = Word(request, 2);
  const std::uint16_t sequence = Word(request, 4);
  const std::uint8_t type = request[6];
  // Every reply passes through here to be numbered for the faults. The flip comes before the cut
  // and the copy, so a duplicate carries the same damage; in a 20-byte reply the flip hits byte 10
  // and a cut leaves bytes 0 to 9.
  auto send = [&](std::vector<std::uint8_t> reply, std::uint32_t delayMs) {
    const int number = ++replies_;
    if (faults_.silentAfterReplies > 0 && number > faults_.silentAfterReplies) return;
    if (faults_.flipReplyByte == number) reply[reply.size() / 2] ^= 0x01;
    if (faults_.cutReply == number) reply.resize(reply.size() / 2);
    if (faults_.duplicateReply == number) {
      link_->SendDatagram(kUnitPort, datagram.fromAddress, datagram.fromPort, reply, delayMs);
    }
    link_->SendDatagram(kUnitPort, datagram.fromAddress, datagram.fromPort, std::move(reply),
                        delayMs);
  };

  // Discovery is answered whatever target it names, but no longer once the unit is captured.
  if (type == 0) {
    if (captured_) return;
    send(Reply(0, sequence, config_.unitId, 0), config_.replyDelayMs);
    if (faults_.twinInDiscovery) {
      // The twin's answer goes through send as well, so it takes a reply number of its own.
      send(Reply(0, sequence, static_cast<std::uint16_t>(config_.unitId + 1), 0),
           config_.replyDelayMs);
    }
    return;
  }
  if (target != config_.unitId) return;
  // Busy erasing: deaf until the erase is done.
  if (nowMs < erasedAtMs_) return;
  switch (type) {
    case 3:
      captured_ = true;
      send(Reply(3, sequence, config_.unitId, 0), config_.replyDelayMs);
      break;
    case 7:
      if (!captured_) return;
      // Starting from an empty file and zero counters lets a host erase again and repeat the
      // upload from its first block.
      file_.clear();
      dataRequests_ = 0;
      dataSequence_ = 0;
      erasedAtMs_ = nowMs + config_.eraseMs;
      // Delayed by the erase time, so the reply arrives just as the unit starts listening again.
      send(Reply(7, sequence, config_.unitId, 0), config_.eraseMs);
      break;
    case 4: {
      if (!captured_) return;
      ++dataRequests_;
      std::uint16_t status = 0;
      // dataRequests_ counts refused blocks too, so the fault hits one request and a resend is
      // accepted. The refused block is not stored and dataSequence_ stays put.
      if (dataRequests_ == faults_.statusErrorAtData) {
        status = faults_.statusBits;
      } else {
        file_.insert(file_.end(), request.begin() + 7, request.end());
        ++dataSequence_;
      }
      // Blocks queue behind each other: with dataMs 10, requests at 100 and 103 are done at 110
      // and 120, giving delays of 10 and 17.
      dataDoneAtMs_ = std::max(dataDoneAtMs_, nowMs) + config_.dataMs;
      // Only the reply is lost: the block is handled as usual and its time is spent.
      if (dataRequests_ == faults_.loseDataAck) return;
      send(Reply(4, sequence, config_.unitId, status),
           static_cast<std::uint32_t>(dataDoneAtMs_ - nowMs));
      break;
    }
    case 9:
      if (!captured_) return;
      // Set before the fault check, so the unit counts as finished even when the host hears
      // nothing.
      finished_ = true;
      if (faults_.noFinishReply) return;
      send(Reply(9, sequence, config_.unitId, 0), config_.replyDelayMs);
      break;
    default:
      break;
  }
}

platform::VirtualNetworkPeer::ConnectAnswer SimulatedNetworkUnit::OnConnectRequest(
    int /*connection*/, std::uint16_t port, std::uint64_t nowMs) {
  if (port != kCommandPort || inBootloader(nowMs)) return ConnectAnswer::kRefuse;
  // Tested before refuseTcp, so this fault wins when both are on.
  if (faults_.neverAcceptTcp) return ConnectAnswer::kIgnore;
  if (faults_.refuseTcp) return ConnectAnswer::kRefuse;
  pendingLine_.clear();
  return ConnectAnswer::kAccept;
}

// pendingLine_ lasts between calls, so a line may arrive in pieces, even split between CR and LF.
// A CR without LF stays inside the line, which TakeCommandLine relies on.
void SimulatedNetworkUnit::OnStreamData(int connection, const std::vector<std::uint8_t>& bytes,
                                        std::uint64_t nowMs) {
  for (std::uint8_t byte : bytes) {
    if (byte == '\n' && !pendingLine_.empty() && pendingLine_.back() == '\r') {
      pendingLine_.pop_back();
      std::string line;
      line.swap(pendingLine_);
      TakeCommandLine(connection, line, nowMs);
    } else {
      pendingLine_.push_back(static_cast<char>(byte));
    }
  }
}

void SimulatedNetworkUnit::TakeCommandLine(int connection, const std::string& line,
                                           std::uint64_t nowMs) {
  // Logged before any check, so commands that have no effect are recorded too.
  commands_.push_back(line);
  if (!link_ || inBootloader(nowMs)) return;
  if (line == config_.enableCommand) {
    // With refuseEnables at 2, the first two enables get pw=0 and the third pw=1. A refusal also
    // withdraws an earlier enable.
    const bool refuse = enablesRefused_ < faults_.refuseEnables;
    if (refuse) ++enablesRefused_;
    enabled_ = !refuse;
    const std::string answer = refuse ? "pw=0" : "pw=1";
    link_->SendStream(connection, std::vector<std::uint8_t>(answer.begin(), answer.end()),
                      config_.replyDelayMs);
    return;
  }
  // The reboot command may carry lines before the one that restarts the unit.
  const std::size_t lastLine = line.rfind('\r');
  // Keeps what follows the last CR: "A\rB" gives "B", and a line without CR is used whole.
  const std::string restart = lastLine == std::string::npos ? line : line.substr(lastLine + 1);
  if (enabled_ && restart == config_.rebootCommand) {
    link_->CloseStream(connection, config_.replyDelayMs);
    // A command taken at 5000 with restartMs 3000 puts the unit in its bootloader from 8000 on.
    bootloaderFromMs_ = nowMs + config_.restartMs;
  }
}

void SimulatedNetworkUnit::OnStreamClosed(int /*connection*/, std::uint64_t /*nowMs*/) {
  // Drops an unfinished line, so it cannot run into the next connection's first command.
  pendingLine_.clear();
}

}  // namespace tervane::sim
