#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "platform/virtual/virtual_clock.h"

namespace tervane::test {

// Bytes that become readable `atMs` after the write that triggered their reply.
struct Chunk {
  std::uint32_t atMs = 0;
  std::vector<std::uint8_t> bytes;
};
using ScriptedReply = std::vector<Chunk>;

std::vector<std::uint8_t> Bytes(const std::string& text);

// One COM port as the test scripts it. Each write is recorded; a write that triggers (every
// write call, or one ending in `triggerByte`) takes the next scripted reply, or hands its bytes
// to `onWrite` for a unit model to answer.
struct ScriptedLine {
  explicit ScriptedLine(platform::VirtualClock& c) : clock(c) {}

  // Makes `bytes` readable `delayMs` from now.
  void Deliver(std::vector<std::uint8_t> bytes, std::uint32_t delayMs);
  void QueueReply(ScriptedReply reply) { replies.push_back(std::move(reply)); }
  void QueueText(const std::string& text, std::uint32_t atMs = 5) {
    replies.push_back({{atMs, Bytes(text)}});
  }

  platform::VirtualClock& clock;
  std::deque<std::uint8_t> readable;
  std::vector<std::uint8_t> sent;
  std::vector<std::vector<std::uint8_t>> writes;  // one entry per write call
  std::deque<ScriptedReply> replies;
  int triggerByte = -1;  // -1: every write triggers
  std::function<void(std::span<const std::uint8_t>)> onWrite;

  int failWrites = 0;      // the next n write calls fail
  int keepBackWrites = 0;  // the next n write calls write nothing, as a write time-out does
  bool shortWrites = false;
  std::uint32_t writeCostMs = 0;
  bool failGetSettings = false;

  bool closed = true;
  int opens = 0;
  int purges = 0;
  unsigned lastPurge = 0;
};

class ScriptedPorts final : public platform::SerialPorts {
 public:
  explicit ScriptedPorts(platform::VirtualClock& clock) : clock_(clock) {}

  // The line behind "COM<n>", created on first use.
  ScriptedLine& Line(int number);

  std::unique_ptr<platform::SerialDevice> Open(const std::string& comName) override;
  bool List(std::vector<platform::ComPortEntry>& ports) override;

 private:
  platform::VirtualClock& clock_;
  std::map<std::string, std::unique_ptr<ScriptedLine>> lines_;
};

}  // namespace tervane::test
