#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/virtual/virtual_serial.h"
#include "sim/unit_codec.h"
#include "sim/unit_memory.h"

namespace tervane::sim {

// What a simulated serial unit is: the texts and numbers it must share with the image header
// for an update to go through.
struct SimulatedUnitConfig {
  // 485 (application takes a command list), 851, 8512 (framed, 8-bit checksum) or 1310 (framed,
  // CRC-16); 8750 has its bootloader on USB HID, not on the line. Anything else is treated as
  // 1310 framing.
  std::uint16_t protocol = 1310;

  // The bootloader reports its device ID as two bytes read from 0x3FFFFE/0x3FFFFF, laid out as on
  // the chip: hi = number >> 3, lo = (number & 7) << 5 | revision. The updater reads the number
  // back as hi * 8 + (lo >> 5), so numbers above 2047 cannot be told (4107 of the 1310 device
  // table among them); such a unit needs idBytes. Note the updater shows hi & 0x1F as the
  // revision, not the revision kept here.
  std::uint16_t deviceId = 674;
  std::uint8_t revision = 1;
  std::optional<std::array<std::uint8_t, 2>> idBytes;  // lo, hi as sent, overriding the above

  std::uint8_t versionMajor = 1;
  std::uint8_t versionMinor = 4;

  // The unit's own two-character address, reported in its probe reply.
  std::string address = "01";
  // Header texts, as the image holds them (the reboot command with real CRs). Commands shaped
  // as command lines (':' address body checksum) are recognised by their body whatever address
  // they carry of this unit's, "00" or the header's; others only as sent.
  std::string probeCommand = WithLineChecksum(":00GAR");
  std::string enableCommand = WithLineChecksum(":00ENA");
  std::string rebootCommand = WithLineChecksum(":00RST");
  std::string errorReply = "?";
  // The password the unit expects after "PWD=" or "ZPW=" in the enable command; empty: the one
  // in enableCommand.
  std::string password;
  std::string lineEnding = "\r";

  // Write and erase block sizes of the bootloader. 851/8512: the write count is in blocks of
  // writeBlockSize (8, or 2 for images whose reboot command starts with "pp"), erase rows are
  // 64 bytes. 1310: as in the device table.
  std::uint32_t writeBlockSize = 64;
  std::uint32_t eraseBlockSize = 64;

  // Old firmware in this range (a byte other than 0xFF), so a write without an erase shows.
  std::optional<std::uint32_t> oldFirmwareFirst;
  std::uint32_t oldFirmwareLast = 0;
  std::uint8_t oldFirmwareByte = 0x00;
  // The bootloader's own area: erases and writes there are acknowledged but skipped, as a
  // self-protecting bootloader does.
  std::uint32_t protectFirst = 0;
  std::uint32_t protectEnd = 0;  // exclusive; equal to protectFirst: nothing protected

  bool startInBootloader = false;
  // Not empty: the application also answers as a light source does, "id\r" with this model
  // and "vv\r" with lightVersion, each followed by CR.
  std::string lightModel;
  std::uint32_t lightVersion = 13;
  // Time to think before a reply starts; its bytes then take their time at 19,200 baud.
  std::uint32_t applicationReplyMs = 10;
  std::uint32_t bootloaderReplyMs = 2;
  // Restarting between application and bootloader: the unit hears nothing meanwhile.
  std::uint32_t restartMs = 500;

  // Raw-byte bootloader (1094): the unit's own first two instructions in row 0, its jump into
  // the bootloader as shipped (GOTO 0x000100), three bytes each in the order a row write sends
  // them. Program memory reads them there until a row write replaces them.
  std::array<std::uint8_t, 6> rawFirstInstructions = {0x00, 0x01, 0x04, 0x00, 0x00, 0x00};

  // Control pod (100, 150): sub-model 1 (DSPA, 64 KiB sectors), 2 (DSPA5) or 3 (DSPA5-PLUS),
  // 0 for a model the updater does not know; its NVM; the free bytes "xma" reports (unset: the
  // NVM size); the sector size of sub-models 2 and 3; how long it takes to erase a sector, to
  // write a 128-byte chunk (its XOFF lasts that long) and to load its processor from NVM.
  int podSubModel = 1;
  std::uint32_t podNvmSize = 1u << 20;
  std::optional<std::uint32_t> podFreeBytes;
  std::uint32_t podSectorSize = 4096;
  std::uint32_t podEraseMs = 40;
  std::uint32_t podChunkWriteMs = 20;
  std::uint32_t podLoadMs = 300;
};

// Faults a test or a demo switches on. Reply numbers count every reply the unit means to send
// (application and bootloader), from 1.
struct SimulatedUnitFaults {
  bool silentApplication = false;
  bool silentBootloader = false;
  int corruptReply = 0;  // this reply goes out with a wrong checksum or CRC
  bool corruptAllReplies = false;
  int loseReply = 0;  // this reply is not sent
  std::uint32_t slowReplyMs = 0;
  std::optional<std::uint16_t> reportedDeviceId;  // another device
  int probeErrors = 0;    // the next n probes are answered with the error reply
  int enableErrors = 0;   // the next n enables are refused; negative: every one
  int busyReplies = 0;    // the next n upload lines are answered "Busy"
  int eraseFailures = 0;  // the next n erase requests get no reply and erase nothing
  int writeFailures = 0;  // the next n write requests get no reply and write nothing
  int failedWrite = 0;    // this write request (from 1) gets no reply and writes nothing
  std::optional<std::uint32_t> verifyFlipAddress;  // reads return this byte with bit 0 flipped
  bool runWithoutReply = false;                    // run-application restarts at once, unanswered
  int runFailures = 0;  // the next n run-application requests get no reply and do nothing
  // Damage on the line, by reply number as above: this reply stops after its first half; this
  // one arrives with bit 0 of its middle byte flipped; this one arrives twice, back to back.
  int cutReply = 0;
  int flipReplyByte = 0;
  int duplicateReply = 0;
  std::uint32_t duplicateGapMs = 0;  // the copy comes this much after the reply has gone out
  // The unit goes silent after this many replies (it still acts on what it hears); 0: never.
  int silentAfterReplies = 0;

  // Raw-byte bootloader (1094); row writes and CM entries count from 1 since power-up.
  int rowNak = 0;          // this row write is answered 0x00 and not written
  int rowNoAck = 0;        // this row write is not answered and not written
  int silentRowReads = 0;  // the next n row reads get no reply; negative: every one
  int cmNoAck = 0;         // this CM entry is not answered

  // Control pod (silentBootloader makes it silent): "!" after this 128-byte chunk of a download
  // (from 1), which it then abandons; a CRC off by one; no "saw FF" after the erase; a load
  // from NVM that answers ":loading" for ever.
  int podChunkError = 0;
  bool podCrcMismatch = false;
  bool podNoSawFf = false;
  bool podLoadNeverEnds = false;
};

// One unit on a serial line: its application (checksummed command lines: probe, enable,
// reboot, and for protocol 485 the upload lines) and its framed bootloader with its memory.
// It only reacts to bytes and answers through its sender with a delay, so it runs the same in
// virtual time and on a pty in real time.
class SimulatedUnit final : public platform::VirtualSerialPeer {
 public:
  enum class Mode { kApplication, kBootloader };

  explicit SimulatedUnit(SimulatedUnitConfig config = {});

  SimulatedUnitConfig& config() { return config_; }
  SimulatedUnitFaults& faults() { return faults_; }

  void SetSender(Sender sender) override { sender_ = std::move(sender); }

  // Whether the sender's own line heeds the control pod's XOFF. A pseudo terminal does that
  // itself, but only once the machine has carried the XOFF to the sender's side, and until
  // then a loaded machine lets whole chunks through, which a real line at its baud rate never
  // would: with such a sender the pod keeps whatever comes. Unset (virtual time), the pod's
  // receive buffer has its real size.
  void SetSenderHeedsXoff(std::function<bool()> heeds) { senderHeedsXoff_ = std::move(heeds); }

  // A unit whose bootloader is a USB HID device (8750) has none on the line: from the reboot
  // command on it is silent there, and its owner hears when the bootloader is up (`upAtMs`,
  // after the reply and the restart time) to bring the HID device onto the bus.
  using HidBootloaderHandler = std::function<void(std::uint64_t upAtMs)>;
  void SetHidBootloaderHandler(HidBootloaderHandler handler) {
    hidBootloader_ = std::move(handler);
  }
  bool HidBootloader() const { return config_.protocol == 8750; }
  // The HID bootloader took its restart command: the application runs again after the
  // restart time.
  void RestartFromHidBootloader(std::uint64_t nowMs);

  void OnBytes(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override;
  // At another line setting than 19,200 8N1 the unit hears only noise.
  void OnLineSettings(const platform::SerialLineSettings& settings) override;

  // The mode the unit is in at `nowMs` (a restart in progress counts as the mode it goes to).
  Mode mode() const { return mode_; }
  bool RestartingAt(std::uint64_t nowMs) const { return nowMs < restartUntilMs_; }

  UnitMemory& memory() { return memory_; }
  const UnitMemory& memory() const { return memory_; }
  // The two ID bytes as the bootloader sends them (lo, hi).
  std::array<std::uint8_t, 2> IdBytes() const;

  // What the unit heard, for assertions: application lines without their ending; bootloader
  // frames unescaped, STX and ETX removed, check bytes kept, whether they checked or not.
  const std::vector<std::string>& receivedLines() const { return receivedLines_; }
  const std::vector<std::vector<std::uint8_t>>& receivedFrames() const { return receivedFrames_; }
  // Upload lines (485) the unit took, as received.
  const std::vector<std::string>& uploadedLines() const { return uploadedLines_; }
  int repliesMeant() const { return repliesMeant_; }
  std::size_t noiseBytes() const { return noiseBytes_; }
  int enablesAccepted() const { return enablesAccepted_; }
  // Run-application requests obeyed, and whether anything was written before the last one.
  int runCount() const { return runCount_; }
  bool ranAfterProgramming() const { return ranAfterProgramming_; }

 private:
  void OnApplicationByte(std::uint8_t byte, std::uint64_t nowMs);
  void OnApplicationLine(const std::string& line, std::uint64_t nowMs);
  void OnFrame(const std::vector<std::uint8_t>& frame, std::uint64_t nowMs);
  void OnFrame851(const std::vector<std::uint8_t>& body, std::uint64_t nowMs);
  // Starts the application after the reply to `command` (unless a fault keeps it back).
  void RunApplication(std::uint8_t command, std::uint64_t nowMs);
  void OnFrame1310(const std::vector<std::uint8_t>& body, std::uint64_t nowMs);

  // The raw-byte bootloader (1094): simulated_unit_raw_boot.cpp.
  void OnRawBootloaderByte(std::uint8_t byte, std::uint64_t nowMs);
  // -- raw-byte bootloader declarations --
 public:
  // One command the raw-byte bootloader took: its command byte (0x01 for a CM entry) and the
  // program address of a row read or write (0 for the others).
  struct RawCommand {
    std::uint8_t command = 0;
    std::uint32_t address = 0;
    bool operator==(const RawCommand&) const = default;
  };
  const std::vector<RawCommand>& rawCommands() const { return rawCommands_; }
  // Program memory as the row commands see it: instruction `index` (0 to 16383) as its three
  // bytes in row-write order.
  std::array<std::uint8_t, 3> RawInstruction(std::uint32_t index) const;

 private:
  void OnRawCommand(std::uint64_t nowMs);
  void RawReadRow(std::uint32_t address);
  void RawWriteRow(std::uint32_t address, std::span<const std::uint8_t> data);
  void ReplyRaw(std::vector<std::uint8_t> bytes);
  std::vector<std::uint8_t> rawCommand_;  // the bytes of the command coming in
  bool rawConfigMode_ = false;            // 07 came: CM entries follow
  int rawRowWrites_ = 0;
  int rawConfigEntries_ = 0;
  std::vector<RawCommand> rawCommands_;

  // The control pod's command interpreter (100, 150): simulated_unit_pod.cpp.
  void OnPodByte(std::uint8_t byte, std::uint64_t nowMs);
  // -- control pod declarations --
 public:
  // A binary download ("bdld") the pod took in full: where it went and its bytes.
  struct PodDownload {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<PodDownload>& podDownloads() const { return podDownloads_; }
  // The NVM from its start up to the last byte a download reached (what --dump writes).
  std::vector<std::uint8_t> PodNvmImage() const;
  // XOFFs sent during downloads, and bytes that came while the pod held the sender and found
  // its receive buffer full (each one lost).
  int podXoffCount() const { return podXoffs_; }
  std::size_t podBytesDuringXoff() const { return podBytesDuringXoff_; }
  int podLoads() const { return podLoads_; }  // loads from NVM that finished

 private:
  void OnPodLine(const std::string& line, std::uint64_t nowMs);
  void OnPodDownloadByte(std::uint8_t byte, std::uint64_t nowMs);
  bool StartPodDownload(const std::string& line, std::uint64_t nowMs);
  void ErasePodSector(std::uint32_t sector, std::uint32_t size);
  void PodReply(const std::string& text, std::uint32_t workMs = 0);
  std::vector<std::uint8_t>& PodNvm();
  std::string podLine_;
  std::vector<std::uint8_t> podNvm_;  // allocated at first use, from the configured size
  std::size_t podHighWater_ = 0;
  std::optional<PodDownload> podDownload_;  // the download coming in
  std::uint32_t podDownloadLength_ = 0;
  std::uint32_t podDownloadTimeoutMs_ = 0;
  std::uint64_t podLastByteMs_ = 0;
  int podChunks_ = 0;  // 128-byte chunks received since power-up
  // Chunks taken and not yet written: when each write ends, and its bytes.
  struct PodWrite {
    std::uint64_t doneMs = 0;
    std::uint32_t bytes = 0;
  };
  std::deque<PodWrite> podWrites_;
  std::uint64_t podWriteDoneMs_ = 0;  // when the NVM has written the last chunk taken
  std::size_t podBuffered_ = 0;       // bytes in the receive buffer
  std::uint64_t podLoadUntilMs_ = 0;
  bool podLoading_ = false;
  int podXoffs_ = 0;
  std::size_t podBytesDuringXoff_ = 0;
  int podLoads_ = 0;
  std::vector<PodDownload> podDownloads_;

  std::string ExpectedEnable() const;
  bool IsFor(const std::string& command, const std::string& line) const;
  bool IsWrongPassword(const std::string& line) const;
  bool MayHaveMore(const std::string& text) const;
  std::string ReplyLine(const std::string& tag, const std::string& value) const;

  void ReplyText(std::string text);
  void ReplyFrame(const std::vector<std::uint8_t>& body);
  // What the faults do to the next reply; counts it.
  struct ReplyFate {
    bool lost = false;
    bool corrupt = false;  // a wrong check: left to the kind of reply
    bool cut = false;
    bool flipped = false;
    bool twice = false;
  };
  ReplyFate NextReplyFate();
  // Sends a reply as its fate has it (lost, cut, flipped, doubled).
  void SendReply(std::vector<std::uint8_t> bytes, std::uint32_t delayMs, const ReplyFate& fate);
  void Send(std::vector<std::uint8_t> bytes, std::uint32_t delayMs);
  void Restart(Mode to, std::uint64_t nowMs, std::uint32_t afterMs);

  std::uint8_t ReadByte(std::uint32_t address) const;
  bool Protected(std::uint32_t address) const;
  void EraseRange(std::uint32_t address, std::uint32_t length);
  void WriteRange(std::uint32_t address, std::span<const std::uint8_t> data);
  bool TakeFailure(int& counter);

  SimulatedUnitConfig config_;
  SimulatedUnitFaults faults_;
  Sender sender_;
  std::function<bool()> senderHeedsXoff_;
  HidBootloaderHandler hidBootloader_;
  Mode mode_;
  std::uint64_t restartUntilMs_ = 0;
  std::uint32_t lastReplyMs_ = 0;  // when the last reply will have gone out, from its request

  std::string line_;
  FrameReceiver frames_;
  UnitMemory memory_;
  bool lineOk_ = true;
  std::size_t noiseBytes_ = 0;
  bool enabled_ = false;
  bool wroteSinceBoot_ = false;

  std::vector<std::string> receivedLines_;
  std::vector<std::vector<std::uint8_t>> receivedFrames_;
  std::vector<std::string> uploadedLines_;
  int repliesMeant_ = 0;
  int enablesAccepted_ = 0;
  int runCount_ = 0;
  bool ranAfterProgramming_ = false;
  int writeRequests_ = 0;
};

// Milliseconds that `bytes` take on the line at 19,200 baud, 10 bits a byte, rounded up.
std::uint32_t LineTimeMs(std::size_t bytes);

}  // namespace tervane::sim
