/*
 * Plays back scripted serial conversations in virtual time. A write through the device is recorded
 * on its line and, if it triggers, either goes to the line's callback or uses up the next queued
 * reply, whose chunks are scheduled on the clock. Once due, they land in the readable queue that
 * reads, waits and purges work on. The line belongs to the port collection, so its script and
 * records outlast each device.
 */
#include "tests/updater/serial/support/scripted_serial.h"

namespace tervane::test {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void ScriptedLine::Deliver(std::vector<std::uint8_t> bytes, std::uint32_t delayMs) {
  // The callback owns its bytes but refers to the line, which must still exist when the delay
  // ends. A purge in the meantime does not cancel the delivery.
  clock.ScheduleAfter(delayMs, [this, bytes = std::move(bytes)] {
    readable.insert(readable.end(), bytes.begin(), bytes.end());
  });
}

namespace {

class ScriptedDevice final : public platform::SerialDevice {
 public:
  explicit ScriptedDevice(ScriptedLine& line) : line_(line) {
    line_.closed = false;
    ++line_.opens;
  }
  ~ScriptedDevice() override { line_.closed = true; }

  bool GetLineSettings(platform::SerialLineSettings& settings) override {
    if (line_.failGetSettings) return false;
    settings = settings_;
    return true;
  }
  bool SetLineSettings(const platform::SerialLineSettings& settings) override {
    settings_ = settings;
    return true;
  }
  bool GetTimeouts(platform::SerialTimeouts& timeouts) override {
    timeouts = timeouts_;
    return true;
  }
  bool SetTimeouts(const platform::SerialTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }
  long Read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t n = 0;
    while (n < size && !line_.readable.empty()) {
      buffer[n++] = line_.readable.front();
      line_.readable.pop_front();
    }
    return static_cast<long>(n);
  }
  bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override {
    // The failure switches come before recording, so a failed or held-back write appears in
    // neither `sent` nor `writes` and triggers no reply.
    written = 0;
    if (line_.writeCostMs > 0) line_.clock.Sleep(line_.writeCostMs);
    if (line_.failWrites > 0) {
      --line_.failWrites;
      return false;
    }
    if (line_.keepBackWrites > 0) {
      --line_.keepBackWrites;
      return true;
    }
    // A short write loses its last byte: 5 bytes become 4. The trigger test sees only the kept
    // bytes, so a lost final trigger byte brings no reply.
    written = line_.shortWrites && size > 0 ? size - 1 : size;
    std::vector<std::uint8_t> bytes(data, data + written);
    line_.sent.insert(line_.sent.end(), bytes.begin(), bytes.end());
    line_.writes.push_back(bytes);
    const bool triggers =
        line_.triggerByte < 0 || (!bytes.empty() && bytes.back() == line_.triggerByte);
    if (!triggers) return true;
    if (line_.onWrite) {
      line_.onWrite(bytes);
    } else if (!line_.replies.empty()) {
      // Delays all count from this moment, not from the previous chunk: chunks at 5 and 20 ms
      // arrive 15 ms apart.
      for (Chunk& chunk : line_.replies.front()) line_.Deliver(chunk.bytes, chunk.atMs);
      line_.replies.pop_front();
    }
    return true;
  }
  bool Purge(unsigned flags) override {
    ++line_.purges;
    line_.lastPurge = flags;
    if (flags & platform::kPurgeRxClear) line_.readable.clear();
    return true;
  }
  bool WaitReadable(std::uint32_t timeoutMs) override {
    return line_.clock.WaitUntil(line_.clock.NowMs() + timeoutMs,
                                 [this] { return !line_.readable.empty(); });
  }

 private:
  ScriptedLine& line_;
  platform::SerialLineSettings settings_;
  platform::SerialTimeouts timeouts_;
};

}  // namespace

ScriptedLine& ScriptedPorts::Line(int number) {
  auto& slot = lines_["COM" + std::to_string(number)];
  // Each line is held by pointer and never replaced, so returned references stay valid as long as
  // the collection lives.
  if (!slot) slot = std::make_unique<ScriptedLine>(clock_);
  return *slot;
}

std::unique_ptr<platform::SerialDevice> ScriptedPorts::Open(const std::string& comName) {
  auto it = lines_.find(comName);
  // Opening does not create a line; a port exists only after Line was called for its number.
  if (it == lines_.end()) return nullptr;
  return std::make_unique<ScriptedDevice>(*it->second);
}

bool ScriptedPorts::List(std::vector<platform::ComPortEntry>& ports) {
  ports.clear();
  // The map sorts names as text, so COM10 is listed before COM3.
  for (const auto& [name, line] : lines_) {
    ports.push_back({platform::ParseComName(name), "/dev/scripted/" + name});
  }
  return true;
}

}  // namespace tervane::test
