/*
 * Simulates serial ports in memory, so port code can be tested on virtual time without hardware.
 * The port collection looks up a line record by name and hands out a device holding a reference to
 * that record, so settings, sent bytes, counters and failure switches stay readable after the
 * device is gone. Tests fill the record first, and device calls then consume or update it. Waits
 * and read costs go through the shared virtual clock.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "platform/virtual/virtual_clock.h"

namespace tervane::test {

// What a FakeSerialDevice does and saw; outlives the device so tests can look after a close.
struct FakeLine {
  std::deque<std::uint8_t> received;  // bytes waiting to be read
  std::vector<std::uint8_t> sent;
  platform::SerialLineSettings settings;
  platform::SerialTimeouts timeouts;
  bool failGetSettings = false;
  bool failSetSettings = false;
  bool failGetTimeouts = false;
  bool failSetTimeouts = false;
  bool failed = false;           // reads fail, as after removal
  std::uint32_t readCostMs = 0;  // virtual time each read of a byte takes
  // Caps one Read call, so a small value makes the caller collect its data over several reads.
  std::size_t maxPerRead = 1000;
  int reads = 0;
  int waits = 0;
  int purges = 0;
  unsigned lastPurge = 0;
  bool closed = false;
};

class FakeSerialDevice final : public platform::SerialDevice {
 public:
  FakeSerialDevice(FakeLine& line, platform::VirtualClock& clock) : line_(line), clock_(clock) {}
  ~FakeSerialDevice() override { line_.closed = true; }

  bool GetLineSettings(platform::SerialLineSettings& settings) override {
    if (line_.failGetSettings) return false;
    settings = line_.settings;
    return true;
  }
  bool SetLineSettings(const platform::SerialLineSettings& settings) override {
    if (line_.failSetSettings) return false;
    line_.settings = settings;
    return true;
  }
  bool GetTimeouts(platform::SerialTimeouts& timeouts) override {
    if (line_.failGetTimeouts) return false;
    timeouts = line_.timeouts;
    return true;
  }
  bool SetTimeouts(const platform::SerialTimeouts& timeouts) override {
    if (line_.failSetTimeouts) return false;
    line_.timeouts = timeouts;
    return true;
  }
  long Read(std::uint8_t* buffer, std::size_t size) override {
    ++line_.reads;
    // The attempt is already counted here, and bytes still waiting stay in the queue.
    if (line_.failed) return -1;
    std::size_t n = 0;
    while (n < size && n < line_.maxPerRead && !line_.received.empty()) {
      buffer[n++] = line_.received.front();
      line_.received.pop_front();
    }
    // The cost grows with the bytes delivered: 3 bytes at 2 ms each sleep 6 ms of virtual time. An
    // empty read costs nothing.
    if (n > 0 && line_.readCostMs > 0)
      clock_.Sleep(static_cast<std::uint32_t>(n * line_.readCostMs));
    return static_cast<long>(n);
  }
  bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override {
    line_.sent.insert(line_.sent.end(), data, data + size);
    written = size;
    return true;
  }
  bool Purge(unsigned flags) override {
    ++line_.purges;
    line_.lastPurge = flags;
    // Other flags are only recorded; received bytes survive unless the receive-clear bit is set.
    if (flags & platform::kPurgeRxClear) line_.received.clear();
    return true;
  }
  bool WaitReadable(std::uint32_t timeoutMs) override {
    ++line_.waits;
    // A failed line also satisfies the condition, so a waiting caller need not sit out the timeout
    // and meets the error in its next Read.
    return clock_.WaitUntil(clock_.NowMs() + timeoutMs,
                            [this] { return line_.failed || !line_.received.empty(); });
  }

 private:
  FakeLine& line_;
  platform::VirtualClock& clock_;
};

// COM ports by name, each backed by a FakeLine; List gives `present` unless `mapReadable` is off.
class FakeSerialPorts final : public platform::SerialPorts {
 public:
  explicit FakeSerialPorts(platform::VirtualClock& clock) : clock_(clock) {}

  std::unique_ptr<platform::SerialDevice> Open(const std::string& comName) override {
    auto it = lines.find(comName);
    if (it == lines.end()) return nullptr;
    // Reopening reuses the same record, so unread bytes, sent bytes and counters carry over from
    // the previous device.
    it->second.closed = false;
    return std::make_unique<FakeSerialDevice>(it->second, clock_);
  }
  bool List(std::vector<platform::ComPortEntry>& ports) override {
    ports.clear();
    // The caller's list has already been emptied, so a failed listing leaves no old entries
    // behind.
    if (!mapReadable) return false;
    ports = present;
    return true;
  }

  // Open devices refer straight into these entries, so an entry must not be erased while its
  // device exists.
  std::map<std::string, FakeLine> lines;
  std::vector<platform::ComPortEntry> present;
  bool mapReadable = true;

 private:
  platform::VirtualClock& clock_;
};

}  // namespace tervane::test
