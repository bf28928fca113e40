/*
 * Simulates serial ports in memory on a virtual clock. One Line holds the whole state of a port
 * and is shared by the port table and the device opened on it, while senders hold it weakly. A
 * program's Write records the bytes and passes them straight to the peer; the peer's answer is
 * scheduled on the clock, and Land puts it into the input that WaitReadable watches and Read
 * empties. Adding a port again makes a new Line, so a device still open on the old one fails from
 * then on.
 */
#include "platform/virtual/virtual_serial.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace tervane::platform {

struct VirtualSerialPorts::Line {
  // Goes from true to false once; a port that comes back gets a new Line.
  bool present = true;
  bool open = false;
  VirtualSerialPeer* peer = nullptr;
  std::deque<std::uint8_t> input;
  std::vector<std::uint8_t> written;
  SerialLineSettings settings;
  SerialTimeouts timeouts;
  VirtualPortFailures failures;
  int openCount = 0;
  int purgeCount = 0;
  unsigned lastPurge = 0;
  // Output flow control: the far end's XOFF has stopped the program's output.
  bool outputStopped = false;
};

namespace {

using Line = VirtualSerialPorts::Line;

// A day is 86400000 ms. The bound lets a write end even if XON never comes.
constexpr std::uint64_t kUnboundedWriteMs = 24ull * 60 * 60 * 1000;

// Bytes from the far end land only on a line that is still there and held open. With output
// flow control on, the driver takes XOFF and XON for itself: they stop and resume the output
// and never reach the input.
void Land(const std::shared_ptr<Line>& line, const std::vector<std::uint8_t>& bytes) {
  // Checked at landing, not at sending: bytes sent before the program closed and reopened the same
  // line still arrive if it is open by then.
  if (!line->present || !line->open) return;
  const SerialLineSettings& settings = line->settings;
  for (std::uint8_t byte : bytes) {
    if (settings.outX && byte == settings.xoffChar) {
      line->outputStopped = true;
    } else if (settings.outX && byte == settings.xonChar) {
      line->outputStopped = false;
    } else {
      line->input.push_back(byte);
    }
  }
}

VirtualSerialPeer::Sender SenderFor(VirtualClock& clock, const std::shared_ptr<Line>& line) {
  // A weak hold: a scheduled landing must not keep a replaced line alive, nor land on it.
  std::weak_ptr<Line> weak = line;
  return [&clock, weak](std::vector<std::uint8_t> bytes, std::uint32_t delayMs) {
    if (weak.expired()) return;
    clock.ScheduleAfter(delayMs, [weak, bytes = std::move(bytes)] {
      if (auto held = weak.lock()) Land(held, bytes);
    });
  };
}

class VirtualSerialDevice final : public SerialDevice {
 public:
  VirtualSerialDevice(std::shared_ptr<Line> line, VirtualClock& clock)
      : line_(std::move(line)), clock_(clock) {
    line_->open = true;
    ++line_->openCount;
    // A freshly opened port holds nothing from before.
    line_->input.clear();
    line_->outputStopped = false;
  }
  ~VirtualSerialDevice() override {
    line_->open = false;
    line_->input.clear();
  }

  bool GetLineSettings(SerialLineSettings& settings) override {
    if (!line_->present || line_->failures.getLineSettings) return false;
    settings = line_->settings;
    return true;
  }

  bool SetLineSettings(const SerialLineSettings& settings) override {
    if (!line_->present || line_->failures.setLineSettings) return false;
    line_->settings = settings;
    // Output flow control switched off lets stopped output go on, as a driver does.
    if (!settings.outX) line_->outputStopped = false;
    // Told after the settings are stored, and not at all when the call fails.
    if (line_->peer) line_->peer->OnLineSettings(settings);
    return true;
  }

  bool GetTimeouts(SerialTimeouts& timeouts) override {
    if (!line_->present || line_->failures.getTimeouts) return false;
    timeouts = line_->timeouts;
    return true;
  }

  bool SetTimeouts(const SerialTimeouts& timeouts) override {
    if (!line_->present || line_->failures.setTimeouts) return false;
    line_->timeouts = timeouts;
    return true;
  }

  // Does not wait: 0 means nothing is there yet, -1 that the line is gone. With 5 bytes waiting
  // and size 3, 3 are taken and 2 stay.
  long Read(std::uint8_t* buffer, std::size_t size) override {
    if (!line_->present) return -1;
    const std::size_t n = std::min(size, line_->input.size());
    std::copy_n(line_->input.begin(), n, buffer);
    line_->input.erase(line_->input.begin(), line_->input.begin() + static_cast<long>(n));
    return static_cast<long>(n);
  }

  bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override {
    written = 0;
    if (!line_->present) return false;
    // With a multiplier of 2, a constant of 50 and 10 bytes the limit is 70 ms. The product is
    // formed in 64 bits, so large writes do not wrap.
    const std::uint64_t limit = std::uint64_t{line_->timeouts.writeTotalMultiplier} * size +
                                line_->timeouts.writeTotalConstant;
    if (line_->failures.stallWrites) {
      // A time-out is not an error: the call returns true with `written` at 0. The line may vanish
      // during the sleep, so its presence is read again afterwards.
      clock_.Sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFFu)));
      return line_->present;
    }
    // Without a write time-out a stopped write waits for XON at most a virtual day.
    const std::uint64_t deadline = clock_.NowMs() + (limit != 0 ? limit : kUnboundedWriteMs);
    while (written < size) {
      if (line_->outputStopped && !WaitForXon(deadline)) return line_->present;
      // Under output flow control byte by byte: an XOFF the peer sends at once stops the next.
      const std::size_t run = line_->settings.outX ? 1 : size - written;
      line_->written.insert(line_->written.end(), data + written, data + written + run);
      if (line_->peer) line_->peer->OnBytes(data + written, run, clock_.NowMs());
      written += run;
      // Gives a landing due at this same instant, such as an XOFF sent with delay 0, its turn
      // before the next byte is considered.
      if (line_->settings.outX) clock_.AdvanceTo(clock_.NowMs());
    }
    return true;
  }

  bool Purge(unsigned flags) override {
    if (!line_->present) return false;
    ++line_->purgeCount;
    line_->lastPurge = flags;
    // Flags for the output side are recorded but change nothing else; a stopped output stays
    // stopped.
    if (flags & (kPurgeRxClear | kPurgeRxAbort)) line_->input.clear();
    return true;
  }

  // Runs the far end's actions until XON comes (true) or the deadline passes.
  bool WaitForXon(std::uint64_t deadlineMs) {
    const std::shared_ptr<Line> line = line_;
    clock_.WaitUntil(deadlineMs, [&line] { return !line->present || !line->outputStopped; });
    // The wait also ends when the line vanishes, so the state is tested again to tell the two
    // apart.
    return line_->present && !line_->outputStopped;
  }

  // A vanished line ends the wait early too, so the caller goes on to a Read that returns -1
  // instead of sitting out the time-out.
  bool WaitReadable(std::uint32_t timeoutMs) override {
    const std::shared_ptr<Line> line = line_;
    return clock_.WaitUntil(clock_.NowMs() + timeoutMs,
                            [&line] { return !line->present || !line->input.empty(); });
  }

 private:
  std::shared_ptr<Line> line_;
  VirtualClock& clock_;
};

}  // namespace

// Peers keep their senders: a sender holds its line weakly, so once the ports are gone it
// sends into nothing, and a peer destroyed first is never called back.
VirtualSerialPorts::~VirtualSerialPorts() = default;

// The old line is retired before the new one is attached. If the same peer is given again, it gets
// the empty sender first and the working one last; the other order would leave it mute. Settings,
// counts and written bytes start afresh.
void VirtualSerialPorts::AddPort(int number, VirtualSerialPeer* peer) {
  auto found = lines_.find(number);
  if (found != lines_.end()) {
    found->second->present = false;
    if (found->second->peer) found->second->peer->SetSender({});
  }
  auto line = std::make_shared<Line>();
  lines_[number] = line;
  AttachPeer(number, peer);
}

// The line stays in the table, so Written and the counts still answer for a port that is gone. Its
// peer keeps its sender, whose bytes Land discards.
void VirtualSerialPorts::RemovePort(int number) {
  auto found = lines_.find(number);
  if (found == lines_.end()) return;
  found->second->present = false;
  found->second->input.clear();
}

void VirtualSerialPorts::AttachPeer(int number, VirtualSerialPeer* peer) {
  auto found = lines_.find(number);
  if (found == lines_.end()) return;
  Line& line = *found->second;
  if (line.peer && line.peer != peer) line.peer->SetSender({});
  line.peer = peer;
  if (peer) peer->SetSender(SenderFor(clock_, found->second));
}

void VirtualSerialPorts::SendFromUnit(int number, std::vector<std::uint8_t> bytes,
                                      std::uint32_t delayMs) {
  auto found = lines_.find(number);
  if (found == lines_.end()) return;
  SenderFor(clock_, found->second)(std::move(bytes), delayMs);
}

const VirtualSerialPorts::Line* VirtualSerialPorts::Find(int number) const {
  auto found = lines_.find(number);
  return found == lines_.end() ? nullptr : found->second.get();
}

bool VirtualSerialPorts::IsPresent(int number) const {
  const Line* line = Find(number);
  return line && line->present;
}

// Presence is tested as well, because a program may still hold a device on a line that has
// vanished.
bool VirtualSerialPorts::IsOpen(int number) const {
  const Line* line = Find(number);
  return line && line->present && line->open;
}

// Acts at once on a device already open. The failures belong to the line, so adding the port again
// clears them.
void VirtualSerialPorts::SetFailures(int number, const VirtualPortFailures& failures) {
  auto found = lines_.find(number);
  if (found != lines_.end()) found->second->failures = failures;
}

SerialLineSettings VirtualSerialPorts::LineSettings(int number) const {
  const Line* line = Find(number);
  return line ? line->settings : SerialLineSettings{};
}

SerialTimeouts VirtualSerialPorts::Timeouts(int number) const {
  const Line* line = Find(number);
  return line ? line->timeouts : SerialTimeouts{};
}

std::vector<std::uint8_t> VirtualSerialPorts::Written(int number) const {
  const Line* line = Find(number);
  return line ? line->written : std::vector<std::uint8_t>{};
}

std::size_t VirtualSerialPorts::PendingInput(int number) const {
  const Line* line = Find(number);
  return line ? line->input.size() : 0;
}

int VirtualSerialPorts::OpenCount(int number) const {
  const Line* line = Find(number);
  return line ? line->openCount : 0;
}

int VirtualSerialPorts::PurgeCount(int number) const {
  const Line* line = Find(number);
  return line ? line->purgeCount : 0;
}

unsigned VirtualSerialPorts::LastPurgeFlags(int number) const {
  const Line* line = Find(number);
  return line ? line->lastPurge : 0;
}

std::unique_ptr<SerialDevice> VirtualSerialPorts::Open(const std::string& comName) {
  const int number = ParseComName(comName);
  auto found = lines_.find(number);
  if (number == 0 || found == lines_.end()) return nullptr;
  // One device at a time: a second open fails until the first device is destroyed.
  if (!found->second->present || found->second->open) return nullptr;
  return std::make_unique<VirtualSerialDevice>(found->second, clock_);
}

bool VirtualSerialPorts::List(std::vector<ComPortEntry>& ports) {
  ports.clear();
  if (listFails_) return false;
  for (const auto& [number, line] : lines_) {
    if (line->present) ports.push_back({number, "virtual:COM" + std::to_string(number)});
  }
  return true;
}

std::string VirtualSerialPorts::UsbPortPath(const std::string& comName) {
  const int number = ParseComName(comName);
  const auto port = usbPorts_.find(number);
  // The path is kept by number and not on the line, so removing and adding the port leaves it in
  // place.
  return port != usbPorts_.end() && IsPresent(number) ? port->second : std::string();
}

}  // namespace tervane::platform
