/*
 * Plays one unit on a serial line from the bytes it hears. OnBytes drops what comes at wrong line
 * settings or during a restart, then passes each byte to the application's line assembler or to
 * the bootloader of the configured protocol. A complete line or frame is acted on and answered
 * through ReplyText or ReplyFrame, which number the reply, apply the faults due and give it to the
 * sender with a delay. Nothing waits here: the caller passes the time in. lastReplyMs_ carries the
 * end of a reply over to Restart, so a reply must be made before the restart that follows it.
 */
#include "sim/simulated_unit.h"

#include <utility>

namespace tervane::sim {

namespace {

constexpr std::uint32_t kIdLowAddress = 0x3FFFFE;
constexpr std::uint32_t kIdHighAddress = 0x3FFFFF;
// 851: the data-memory byte whose clearing tells the bootloader to start the application.
constexpr std::uint32_t kRunFlagAddress = 0x7FFF;
// Must stay a power of two: the erase command rounds addresses down with a mask made from it.
constexpr std::uint32_t kRowSize851 = 64;
// Longer input without a line end is noise, not a command.
constexpr std::size_t kMaxLine = 200;
// The longest read the updater's reply buffer takes.
constexpr std::uint32_t kMaxRead = 250;

// Picks the framing both ways: true means two STX and a one-byte sum, false one STX and a CRC-16.
bool Framed851(std::uint16_t protocol) {
  return protocol == 851 || protocol == 8512;
}

// Lowest byte first: 00 02 01 gives 0x010200. There is no bounds check, so callers test the body's
// length before they call.
std::uint32_t Address24(const std::vector<std::uint8_t>& body, std::size_t at) {
  return body[at] | (static_cast<std::uint32_t>(body[at + 1]) << 8) |
         (static_cast<std::uint32_t>(body[at + 2]) << 16);
}

// Three printable characters naming the command a reply answers.
std::string TagOf(const std::string& command) {
  // A command line gives its tag from the body, without colon, address or checksum: ":00GAR" plus
  // checksum gives "GAR". Other text is used from its first character.
  CommandLineParts parts;
  std::string body = SplitCommandLine(command, parts) ? parts.body : command;
  std::string tag;
  for (char c : body) {
    if (tag.size() == 3) break;
    tag.push_back(c > ' ' && c < 0x7F ? c : 'X');
  }
  // Short text is filled up, "id" to "idX", because the place of the value in a reply line depends
  // on a tag of exactly three characters.
  tag.resize(3, 'X');
  return tag;
}

// Where the password starts in a text: after "PWD=" or "ZPW=", or npos.
std::size_t PasswordAt(const std::string& text) {
  // "PWD=" is looked for first and wins even if "ZPW=" stands earlier in the text. Both markers
  // are four characters long, hence the fixed step past them.
  for (const char* marker : {"PWD=", "ZPW="}) {
    const std::size_t at = text.find(marker);
    if (at != std::string::npos) return at + 4;
  }
  return std::string::npos;
}

bool Addressable(const std::string& address, const std::string& own, const std::string& header) {
  return address == own || address == "00" || address == header;
}

}  // namespace

std::uint32_t LineTimeMs(std::size_t bytes) {
  // Adding 19199 before the division rounds up: 24 bytes are 240 bits or 12.5 ms and give 13,
  // while 0 bytes give 0.
  return static_cast<std::uint32_t>((bytes * 10 * 1000 + 19199) / 19200);
}

// The parameter is moved from, so mode_ has to read config_. That works because config_ is
// declared before mode_ and so is initialised first.
SimulatedUnit::SimulatedUnit(SimulatedUnitConfig config)
    : config_(std::move(config)),
      mode_(config_.startInBootloader ? Mode::kBootloader : Mode::kApplication) {
  if (config_.oldFirmwareFirst) {
    memory_.SetOldFirmware(*config_.oldFirmwareFirst, config_.oldFirmwareLast,
                           config_.oldFirmwareByte);
  }
}

std::array<std::uint8_t, 2> SimulatedUnit::IdBytes() const {
  // A device ID set as a fault wins over configured idBytes; otherwise the fault would not show on
  // a unit that has them.
  if (config_.idBytes && !faults_.reportedDeviceId) return *config_.idBytes;
  const std::uint16_t number = faults_.reportedDeviceId.value_or(config_.deviceId);
  // Number 674 with revision 1 gives 0x41 and 0x54: 674 & 7 is 2, shifted to 0x40 plus the
  // revision, and 674 >> 3 is 84. Read back, 84 * 8 + 2 is 674 again.
  return {static_cast<std::uint8_t>(((number & 7) << 5) | (config_.revision & 0x1F)),
          static_cast<std::uint8_t>((number >> 3) & 0xFF)};
}

void SimulatedUnit::OnLineSettings(const platform::SerialLineSettings& settings) {
  lineOk_ = settings.baudRate == 19200 && settings.byteSize == 8 &&
            settings.parity == platform::SerialLineSettings::kNoParity &&
            settings.stopBits == platform::SerialLineSettings::kOneStopBit;
}

void SimulatedUnit::OnBytes(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
  for (std::size_t i = 0; i < size; ++i) {
    // Tested before the restart, so noise is counted even while the unit is restarting.
    if (!lineOk_) {
      ++noiseBytes_;
      continue;
    }
    // Restart and mode are looked at anew for each byte, since the byte before may have completed
    // a reboot command. What follows that command in the same buffer is then dropped.
    if (RestartingAt(nowMs)) continue;
    if (mode_ == Mode::kApplication) {
      OnApplicationByte(data[i], nowMs);
    } else if (HidBootloader()) {
      continue;  // its bootloader listens on USB only
    } else if (config_.protocol == 1094) {
      OnRawBootloaderByte(data[i], nowMs);
    } else if (config_.protocol == 100 || config_.protocol == 150) {
      OnPodByte(data[i], nowMs);
    } else if (frames_.Feed(data[i])) {
      OnFrame(frames_.frame(), nowMs);
    }
  }
}

bool SimulatedUnit::MayHaveMore(const std::string& text) const {
  for (const std::string* command :
       {&config_.probeCommand, &config_.enableCommand, &config_.rebootCommand}) {
    // The command must be strictly longer than the text. With a command "AB", CR, "CD", the text
    // "AB" plus CR is a true beginning, so the line goes on; a text equal to the whole command
    // does not.
    if (command->size() > text.size() && command->compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

void SimulatedUnit::OnApplicationByte(std::uint8_t byte, std::uint64_t nowMs) {
  if (byte == '\r' || byte == '\n') {
    if (line_.empty()) return;  // the LF of a CR LF, or a stray line end
    // A command with a CR inside (the file's "\r") goes on past that CR.
    if (byte == '\r' && MayHaveMore(line_ + '\r')) {
      line_.push_back('\r');
      return;
    }
    // The line is taken out and line_ emptied before it is handled, so the next byte starts a new
    // line whatever the handler does.
    std::string line = std::move(line_);
    line_.clear();
    OnApplicationLine(line, nowMs);
    return;
  }
  line_.push_back(static_cast<char>(byte));
  // Drops all that was gathered, not just the excess: of 250 characters without a line end, the
  // first 201 go and the last 49 start a new line.
  if (line_.size() > kMaxLine) line_.clear();
}

std::string SimulatedUnit::ExpectedEnable() const {
  const std::string& command = config_.enableCommand;
  const std::size_t at = PasswordAt(command);
  if (config_.password.empty() || at == std::string::npos) return command;
  CommandLineParts parts;
  if (SplitCommandLine(command, parts)) {
    const std::size_t bodyAt = PasswordAt(parts.body);
    // Everything after the marker gives way to the configured password, so "PWD=123456" with
    // password "77" becomes "PWD=77". The old checksum no longer fits, so a new one is made.
    return WithLineChecksum(":" + parts.address + parts.body.substr(0, bodyAt) + config_.password);
  }
  return command.substr(0, at) + config_.password;
}

// An exact match is taken as it is. Otherwise both must be command lines with equal bodies, and
// the received one needs a good checksum and an address this unit answers to: unit "01" takes
// ":01GAR" for a configured ":00GAR", but not ":02GAR".
bool SimulatedUnit::IsFor(const std::string& command, const std::string& line) const {
  if (line == command) return true;
  CommandLineParts want;
  CommandLineParts got;
  return SplitCommandLine(command, want) && SplitCommandLine(line, got) && got.checksumOk &&
         got.body == want.body && Addressable(got.address, config_.address, want.address);
}

// Compares only up to the end of the password marker, so it is true for the right password as
// well. The caller has to ask IsFor first. An enable command without a marker has no wrong
// password.
bool SimulatedUnit::IsWrongPassword(const std::string& line) const {
  const std::string& command = config_.enableCommand;
  CommandLineParts want;
  CommandLineParts got;
  if (SplitCommandLine(command, want)) {
    const std::size_t at = PasswordAt(want.body);
    return at != std::string::npos && SplitCommandLine(line, got) && got.checksumOk &&
           Addressable(got.address, config_.address, want.address) &&
           got.body.compare(0, at, want.body, 0, at) == 0;
  }
  const std::size_t at = PasswordAt(command);
  return at != std::string::npos && line.compare(0, at, command, 0, at) == 0;
}

std::string SimulatedUnit::ReplyLine(const std::string& tag, const std::string& value) const {
  // Colon, two address characters, three of tag and the equals sign fill positions 0 to 6, which
  // puts the value at position 7.
  return WithLineChecksum(":00" + tag + "=" + value) + config_.lineEnding;
}

void SimulatedUnit::OnApplicationLine(const std::string& line, std::uint64_t nowMs) {
  // Recorded before the silent fault is looked at, so a test sees what a silent unit heard. Probe,
  // enable and reboot are then tried before the upload lines, which keeps those commands out of
  // uploadedLines_.
  receivedLines_.push_back(line);
  if (faults_.silentApplication) return;

  if (!config_.lightModel.empty() && (line == "id" || line == "vv")) {
    ReplyText((line == "id" ? config_.lightModel : std::to_string(config_.lightVersion)) + "\r");
    return;
  }
  if (IsFor(config_.probeCommand, line)) {
    const bool refused = TakeFailure(faults_.probeErrors);
    ReplyText(
        ReplyLine(TagOf(config_.probeCommand), refused ? config_.errorReply : config_.address));
    return;
  }
  const std::string enable = ExpectedEnable();
  const bool enableLine = IsFor(enable, line);
  if (enableLine || IsWrongPassword(line)) {
    const bool refused =
        !enableLine || faults_.enableErrors < 0 || TakeFailure(faults_.enableErrors);
    if (!refused) {
      enabled_ = true;
      ++enablesAccepted_;
    }
    // Character 7 of the reply tells: the error character, or the unit's address.
    std::string accepted = config_.address;
    // With error reply "0" and address "01", an accepted enable would read as refused, so "OK"
    // goes out in place of the address.
    if (!config_.errorReply.empty() && !accepted.empty() && accepted[0] == config_.errorReply[0]) {
      accepted = "OK";
    }
    ReplyText(ReplyLine(TagOf(config_.enableCommand), refused ? config_.errorReply : accepted));
    return;
  }
  if (IsFor(config_.rebootCommand, line)) {
    // Has to come before Restart, which adds lastReplyMs_ to the restart time: with 17 and 500 ms
    // the unit hears again 517 ms after the command.
    ReplyText(ReplyLine(TagOf(config_.rebootCommand), "OK"));
    // A 485 unit has no bootloader: it comes back in its application.
    Restart(config_.protocol == 485 ? Mode::kApplication : Mode::kBootloader, nowMs,
            lastReplyMs_ + config_.restartMs);
    // Called after Restart because restartUntilMs_ only then holds the instant the bootloader is
    // up.
    if (HidBootloader() && hidBootloader_) hidBootloader_(restartUntilMs_);
    return;
  }

  CommandLineParts parts;
  if (SplitCommandLine(line, parts)) {
    // Lines for another unit on the bus are not this unit's to answer.
    if (parts.address != config_.address && parts.address != "00") return;
    // An upload line needs a good checksum, an earlier accepted enable and the unit's own address.
    // One sent to "00" gets the error reply below.
    if (parts.checksumOk && config_.protocol == 485 && enabled_ &&
        parts.address == config_.address) {
      // A line answered "Busy" is not kept, so uploadedLines_ holds it only if it is sent again
      // and taken.
      if (TakeFailure(faults_.busyReplies)) {
        ReplyText(WithLineChecksum(":" + config_.address + "Busy") + config_.lineEnding);
        return;
      }
      uploadedLines_.push_back(line);
      ReplyText(WithLineChecksum(":" + config_.address + "Rxd") + config_.lineEnding);
      return;
    }
  }
  ReplyText(ReplyLine(TagOf(line), config_.errorReply));
}

void SimulatedUnit::OnFrame(const std::vector<std::uint8_t>& frame, std::uint64_t nowMs) {
  receivedFrames_.push_back(frame);
  if (faults_.silentBootloader) return;
  if (Framed851(config_.protocol)) {
    // A frame that does not check is not answered: the updater's wait runs out.
    if (frame.size() < 2 || SumComplement(frame) != 0) return;
    // For a good frame the sum over body and check byte together comes to 0, so the check byte has
    // done its work and is cut off here.
    OnFrame851(std::vector<std::uint8_t>(frame.begin(), frame.end() - 1), nowMs);
    return;
  }
  if (frame.size() < 3) return;
  std::vector<std::uint8_t> body(frame.begin(), frame.end() - 2);
  const std::uint16_t crc = Crc16Xmodem(body);
  // The CRC comes low byte first: 0x1234 arrives as 34 12. A mismatch gets no reply.
  if (frame[frame.size() - 2] != (crc & 0xFF) || frame[frame.size() - 1] != (crc >> 8)) return;
  OnFrame1310(body, nowMs);
}

void SimulatedUnit::RunApplication(std::uint8_t command, std::uint64_t nowMs) {
  if (TakeFailure(faults_.runFailures)) return;
  if (!faults_.runWithoutReply) {
    ReplyFrame({command});
  } else {
    // No reply goes out, so the time left from an earlier one must not lengthen the restart.
    lastReplyMs_ = 0;
  }
  ++runCount_;
  ranAfterProgramming_ = wroteSinceBoot_;
  Restart(Mode::kApplication, nowMs, lastReplyMs_ + config_.restartMs);
}

void SimulatedUnit::OnFrame851(const std::vector<std::uint8_t>& body, std::uint64_t nowMs) {
  const std::uint8_t command = body.empty() ? 0xFF : body[0];
  if (command == 0x00) {
    // Answered before the length test, as this request carries no address. The minor version goes
    // first here, while the 1310 reply has the major first.
    ReplyFrame({0x00, 0x02, config_.versionMinor, config_.versionMajor});
    return;
  }
  if (body.size() < 5) return;
  const std::uint8_t count = body[1];
  const std::uint32_t address = Address24(body, 2);
  std::vector<std::uint8_t> reply(body.begin(), body.begin() + 5);
  switch (command) {
    case 0x01:
      for (std::uint32_t i = 0; i < count; ++i) reply.push_back(ReadByte(address + i));
      ReplyFrame(reply);
      return;
    case 0x02: {
      const std::span<const std::uint8_t> data(body.data() + 5, body.size() - 5);
      // The order of the tests matters: a request of wrong length uses up no fault, and one
      // refused by writeFailures is not counted in writeRequests_. Count 2 with blocks of 8 needs
      // exactly 16 data bytes.
      if (data.size() != count * config_.writeBlockSize || TakeFailure(faults_.writeFailures) ||
          ++writeRequests_ == faults_.failedWrite) {
        return;
      }
      WriteRange(address, data);
      ReplyFrame({0x02});
      return;
    }
    case 0x03:
      if (TakeFailure(faults_.eraseFailures)) return;
      // Rounds down to the start of the row, then erases upward: address 0x1234 with count 2
      // clears 0x1200 to 0x127F.
      EraseRange(address & ~(kRowSize851 - 1), count * kRowSize851);
      ReplyFrame({0x03});
      return;
    case 0x05: {
      // Data memory is not kept; only the run flag means something to the bootloader.
      const bool run = address == kRunFlagAddress && count >= 1 && body.size() > 5 && body[5] == 0;
      if (!run) {
        ReplyFrame({0x05});
        return;
      }
      RunApplication(0x05, nowMs);
      return;
    }
    default:
      return;
  }
}

void SimulatedUnit::OnFrame1310(const std::vector<std::uint8_t>& body, std::uint64_t nowMs) {
  const std::uint8_t command = body.empty() ? 0xFF : body[0];
  switch (command) {
    case 0x00:
      // Bootloader size (2 bytes), version major and minor, family, start address.
      ReplyFrame({0x00, 0x02, config_.versionMajor, config_.versionMinor, 0x02, 0x00, 0x00, 0x00});
      return;
    case 0x01: {
      if (body.size() < 7) return;
      const std::uint32_t address = Address24(body, 1);
      const std::uint32_t count = body[5] | (static_cast<std::uint32_t>(body[6]) << 8);
      if (count == 0 || count > kMaxRead) return;
      std::vector<std::uint8_t> data;
      for (std::uint32_t i = 0; i < count; ++i) data.push_back(ReadByte(address + i));
      // The data goes back bare, without the command and address that the 851 read reply repeats.
      ReplyFrame(data);
      return;
    }
    case 0x03: {
      if (body.size() < 6 || TakeFailure(faults_.eraseFailures)) return;
      const std::uint32_t block = config_.eraseBlockSize;
      // Guards the division below; a block size of 0 gets no reply.
      if (block == 0) return;
      const std::uint32_t top = Address24(body, 1) / block * block;
      // Downward: the block at the address and the ones below it.
      for (std::uint32_t k = 0; k < body[5] && std::uint64_t{k} * block <= top; ++k) {
        // With blocks of 1024, top 0x800 and count 4, this erases 0x800, 0x400 and 0 and then
        // stops, since a fourth step would wrap below address 0.
        EraseRange(top - k * block, block);
      }
      ReplyFrame({0x03});
      return;
    }
    case 0x04: {
      if (body.size() < 6) return;
      const std::span<const std::uint8_t> data(body.data() + 6, body.size() - 6);
      if (data.size() != std::size_t{body[5]} * config_.writeBlockSize || data.empty() ||
          TakeFailure(faults_.writeFailures) || ++writeRequests_ == faults_.failedWrite) {
        return;
      }
      WriteRange(Address24(body, 1), data);
      ReplyFrame({0x04});
      return;
    }
    case 0x08:
      RunApplication(0x08, nowMs);
      return;
    default:
      return;
  }
}

std::uint8_t SimulatedUnit::ReadByte(std::uint32_t address) const {
  const auto id = IdBytes();
  if (address == kIdLowAddress) return id[0];
  if (address == kIdHighAddress) return id[1];
  std::uint8_t value = memory_.At(address);
  // Only the value read is changed. Memory keeps the right byte, so each later read shows the same
  // difference while the fault is set.
  if (faults_.verifyFlipAddress && *faults_.verifyFlipAddress == address) value ^= 0x01;
  return value;
}

bool SimulatedUnit::Protected(std::uint32_t address) const {
  return address >= config_.protectFirst && address < config_.protectEnd;
}

void SimulatedUnit::EraseRange(std::uint32_t address, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    // Goes byte by byte so that a block lying partly in the protected area still loses its
    // unprotected bytes.
    if (!Protected(address + i)) memory_.Erase(address + i, 1);
  }
}

void SimulatedUnit::WriteRange(std::uint32_t address, std::span<const std::uint8_t> data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    if (Protected(at) || at == kIdLowAddress || at == kIdHighAddress) continue;
    memory_.Program(at, data.subspan(i, 1));
  }
  // Set for the request, not for changed bytes: a write wholly inside the protected area counts
  // too.
  wroteSinceBoot_ = true;
}

bool SimulatedUnit::TakeFailure(int& counter) {
  // Zero and negative counters are left alone and mean no failure here. Where negative stands for
  // every time, the caller tests that itself.
  if (counter <= 0) return false;
  --counter;
  return true;
}

SimulatedUnit::ReplyFate SimulatedUnit::NextReplyFate() {
  // Lost replies are counted too, so call this once per reply or the numbers in the faults shift.
  // Counting starts at 1, so a fault left at 0 matches none.
  const int number = ++repliesMeant_;
  ReplyFate fate;
  fate.lost = faults_.loseReply == number ||
              (faults_.silentAfterReplies > 0 && number > faults_.silentAfterReplies);
  fate.corrupt = faults_.corruptAllReplies || faults_.corruptReply == number;
  fate.cut = faults_.cutReply == number;
  fate.flipped = faults_.flipReplyByte == number;
  fate.twice = faults_.duplicateReply == number;
  return fate;
}

void SimulatedUnit::SendReply(std::vector<std::uint8_t> bytes, std::uint32_t delayMs,
                              const ReplyFate& fate) {
  if (fate.lost || bytes.empty()) return;
  // The flip comes before the cut. In a reply of 10 bytes it changes byte 5, and a cut then keeps
  // only bytes 0 to 4, so with both set the flip does not show.
  if (fate.flipped) bytes[bytes.size() / 2] ^= 0x01;
  if (fate.cut) bytes.resize(bytes.size() / 2);
  // delayMs already includes the reply's own line time. A 24-byte reply due at 25 ms therefore has
  // its copy due at 38 ms with no gap: 25 plus 13.
  if (fate.twice) {
    // A copy follows right behind the first one.
    const std::uint32_t copyMs = delayMs + LineTimeMs(bytes.size()) + faults_.duplicateGapMs;
    Send(bytes, delayMs);
    Send(std::move(bytes), copyMs);
    return;
  }
  Send(std::move(bytes), delayMs);
}

void SimulatedUnit::ReplyText(std::string text) {
  const ReplyFate fate = NextReplyFate();
  if (fate.corrupt) {
    // The checksum's low digit, just before the line end.
    const std::size_t at = text.size() - config_.lineEnding.size() - 1;
    // Puts in a digit that differs from the one there, so the checksum is wrong in every case.
    text[at] = text[at] == '0' ? '1' : '0';
  }
  // Set even when the reply is then lost, so a restart after it takes the same time either way.
  lastReplyMs_ = config_.applicationReplyMs + faults_.slowReplyMs + LineTimeMs(text.size());
  SendReply(std::vector<std::uint8_t>(text.begin(), text.end()), lastReplyMs_, fate);
}

void SimulatedUnit::ReplyFrame(const std::vector<std::uint8_t>& body) {
  const ReplyFate fate = NextReplyFate();
  const bool corrupt = fate.corrupt;
  std::vector<std::uint8_t> out;
  if (Framed851(config_.protocol)) {
    out = {kStx, kStx};
    AppendEscaped(out, body);
    std::uint8_t check = SumComplement(body);
    if (corrupt) ++check;
    // The check byte is made from the plain body and then escaped itself, as its value may equal
    // one of the framing bytes.
    AppendEscaped(out, std::span(&check, 1));
  } else {
    out = {kStx};
    AppendEscaped(out, body);
    std::uint16_t crc = Crc16Xmodem(body);
    if (corrupt) crc ^= 0x0001;
    const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                      static_cast<std::uint8_t>(crc >> 8)};
    AppendEscaped(out, crcBytes);
  }
  out.push_back(kEtx);
  // Uses the framed size, so escape bytes lengthen the line time as well.
  lastReplyMs_ = config_.bootloaderReplyMs + faults_.slowReplyMs + LineTimeMs(out.size());
  SendReply(std::move(out), lastReplyMs_, fate);
}

void SimulatedUnit::Send(std::vector<std::uint8_t> bytes, std::uint32_t delayMs) {
  // Without a sender the reply is dropped, though it has been counted and timed.
  if (sender_) sender_(std::move(bytes), delayMs);
}

void SimulatedUnit::RestartFromHidBootloader(std::uint64_t nowMs) {
  ++runCount_;
  // Nothing is answered on the serial line here, so only the restart time counts and lastReplyMs_
  // stays out.
  Restart(Mode::kApplication, nowMs, config_.restartMs);
}

void SimulatedUnit::Restart(Mode to, std::uint64_t nowMs, std::uint32_t afterMs) {
  mode_ = to;
  restartUntilMs_ = nowMs + afterMs;
  // Half a line or frame from before must not join bytes heard after the restart, and an enable
  // does not outlast it. wroteSinceBoot_ is cleared only on the way into the bootloader, so each
  // stay there starts afresh.
  line_.clear();
  frames_.Reset();
  enabled_ = false;
  if (to == Mode::kBootloader) wroteSinceBoot_ = false;
}

}  // namespace tervane::sim
