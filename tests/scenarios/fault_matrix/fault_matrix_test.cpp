// Every fault of every simulated unit, run through the updater in virtual time: what the log
// says, the caption and exit status the update ends with, that it ends at all, and that
// "Update Complete!" (or any completed end) never comes unless the unit holds the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "frontends/terminal/exit_status.h"
#include "sim/unit_codec.h"
#include "tests/support/ethernet_rig.h"
#include "tests/updater/support/hid_rig.h"
#include "tests/updater/support/update_rig.h"
#include "updater/core/command_line.h"
#include "updater/serial/nvm_valid_codes.h"

namespace tervane {
namespace {

using terminal::ExitStatus;
using terminal::kExitCompleted;
using terminal::kExitNotCompleted;
using test::ImageSpec;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The kinds of unit, each with the image a row writes into it.
enum class Kind { k851, k8512, k1310, k485, k1094, kPod100, kPod150, kHid, kNetwork };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::k851:
      return "p851";
    case Kind::k8512:
      return "p8512";
    case Kind::k1310:
      return "p1310";
    case Kind::k485:
      return "p485";
    case Kind::k1094:
      return "p1094";
    case Kind::kPod100:
      return "pod100";
    case Kind::kPod150:
      return "pod150";
    case Kind::kHid:
      return "hid8750";
    case Kind::kNetwork:
      return "net180";
  }
  return "?";
}

// No run may take longer than this much virtual time; the longest wait of any path (the HID
// path's ten minutes for its bootloader) fits with room to spare.
constexpr std::uint64_t kRunLimitMs = 20 * 60 * 1000;

constexpr const char* kPodFile = "pod.bin";
constexpr std::uint32_t kPodFileSize = 5000;

// Rows 3 and 28 of a 1094 image, in the image's byte addresses (four bytes an instruction, the
// fourth the phantom byte): rows the unit's own first instructions never touch.
std::map<std::uint32_t, std::uint8_t> RawRows() {
  std::map<std::uint32_t, std::uint8_t> firmware;
  for (std::uint32_t row : {3u, 28u}) {
    for (std::uint32_t k = 0; k < 32; ++k) {
      const std::uint32_t at = row * 128 + 4 * k;
      for (std::uint32_t j = 0; j < 3; ++j) {
        firmware[at + j] = static_cast<std::uint8_t>(row * 7 + k * 13 + j * 101 + 1);
      }
      firmware[at + 3] = 0x00;
    }
  }
  return firmware;
}

Bytes PodData(int subModel) {
  const std::uint16_t code = NvmValidCode(subModel);
  Bytes bytes = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8)};
  for (std::size_t i = 2; i < kPodFileSize; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i * 13 + 5));
  }
  return bytes;
}

// One unit of a kind in its rig, the image for it, and the update run.
class Bench {
 public:
  explicit Bench(Kind kind, bool fastPace = false) : kind_(kind) {
    switch (kind) {
      case Kind::kHid:
        hid_ = std::make_unique<test::HidRig>();
        image_ = test::FullImage(0x1000, 0x1073, 1);
        break;
      case Kind::kNetwork:
        net_ = std::make_unique<test::EthernetRig>();
        net_->AddUnit();
        net_->ChooseTarget(0);
        break;
      default:
        serial_ = std::make_unique<test::UpdateRig>();
        image_ = SerialImage(kind);
        serial_->MatchUnitTo(image_);
        break;
    }
    if (hid_) hid_->rig.fastPace = fastPace;
    if (net_) net_->fastPace = fastPace;
    if (serial_) serial_->fastPace = fastPace;
    // Without a terminal and without --yes or --no, tervane-update answers No where it may and
    // OK where that is the only answer.
    if (!net_) {
      view().messages.onBox = [](const test::ScriptedMessageView::BoxCall& box) {
        return box.style & kMbYesNo ? kIdNo : kIdOk;
      };
    }
  }

  // The unit's application on the line (every kind but the network unit).
  sim::SimulatedUnit& serialUnit() { return hid_ ? hid_->rig.unit : serial_->unit; }
  sim::SimulatedUnitFaults& faults() { return serialUnit().faults(); }
  sim::SimulatedHidBootloader& hidUnit() { return hid_->hidUnit; }
  sim::SimulatedNetworkUnit& netUnit() { return *net_->units.front(); }
  test::EthernetRig& netRig() { return *net_; }
  ImageSpec& image() { return image_; }
  // A serial unit made to agree with the image again, after a row changed the image.
  void MatchUnitToImage() { serial_->MatchUnitTo(image_); }
  // The network unit's update file; none: the file is missing.
  std::optional<Bytes>& netFile() { return netFile_; }
  // When the HID bootloader turns up on the bus; none: never.
  std::optional<std::uint64_t> hidArrivalMs = 0;

  // Runs the update to its end; false when it did not end within the limit.
  bool Run() {
    if (hid_) {
      if (hidArrivalMs) hid_->PlugIn(*hidArrivalMs);
      return hid_->Run(image_) && hid_->rig.clock.NowMs() <= kRunLimitMs;
    }
    if (net_) return net_->Run(netFile_, kRunLimitMs);
    WritePodData();
    // The pod's data file is looked for in the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(serial_->folder.path());
    const bool ended = serial_->Run(image_, kRunLimitMs);
    std::filesystem::current_path(previous);
    return ended;
  }

  // A serial unit's update, run until the unit has heard a line that starts with `prefix`.
  bool RunUntilHeard(const std::string& prefix) {
    WritePodData();
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(serial_->folder.path());
    const std::string path = serial_->WriteImage(image_);
    std::vector<const char*> argv = {"TervaneUpdate", "COM3", path.c_str()};
    if (serial_->fastPace) argv.push_back("--fast");
    serial_->window.ApplyLaunch(ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
    serial_->window.OnInitDialog();
    const bool heard = serial_->loop.RunUntil(
        [this, &prefix] {
          const Lines& lines = serial_->unit.receivedLines();
          return std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
        },
        kRunLimitMs);
    std::filesystem::current_path(previous);
    return heard;
  }

  const CNvFirmwareUpdaterDlg& window() const {
    return hid_ ? hid_->rig.window : net_ ? net_->window : serial_->window;
  }
  test::ScriptedWindowView& view() {
    return hid_ ? hid_->rig.view : net_ ? net_->view : serial_->view;
  }
  Lines LogLines() const {
    return hid_ ? hid_->rig.LogLines() : net_ ? net_->LogLines() : serial_->LogLines();
  }
  Lines BoxTexts() {
    Lines texts;
    for (const auto& box : view().messages.boxes) texts.push_back(box.text);
    return texts;
  }

  // Whether the unit holds what the image would put there, byte for byte.
  bool HoldsImage() const {
    switch (kind_) {
      case Kind::kHid: {
        for (const auto& [address, value] : image_.firmware) {
          if (hid_->hidUnit.memory().At(address) != value) return false;
        }
        return true;
      }
      case Kind::kNetwork:
        return net_->units.front()->receivedFile() == netFile_;
      case Kind::k485: {
        const Lines& taken = serial_->unit.uploadedLines();
        if (taken.size() != image_.commands.size()) return false;
        for (std::size_t i = 0; i < taken.size(); ++i) {
          if (taken[i].find(image_.commands[i]) == std::string::npos) return false;
        }
        return true;
      }
      case Kind::kPod100:
      case Kind::kPod150:
        return serial_->unit.PodNvmImage() == podData_;
      case Kind::k1094:
        return serial_->unit.memory().WrittenBytes() == image_.firmware;
      default:
        for (const auto& [address, value] : image_.firmware) {
          if (serial_->unit.memory().At(address) != value) return false;
        }
        return true;
    }
  }

 private:
  void WritePodData() {
    if (kind_ != Kind::kPod100 && kind_ != Kind::kPod150) return;
    podData_ = PodData(serial_->unit.config().podSubModel);
    std::ofstream(serial_->folder.Path(kPodFile), std::ios::binary)
        .write(reinterpret_cast<const char*>(podData_.data()),
               static_cast<std::streamsize>(podData_.size()));
  }

  static ImageSpec SerialImage(Kind kind) {
    ImageSpec imageSpec;
    switch (kind) {
      case Kind::k851:
      case Kind::k8512:
        imageSpec.protocol = kind == Kind::k851 ? 851 : 8512;
        imageSpec.deviceId = 300;
        imageSpec.firmware = test::Pattern(0x0800, 256);
        break;
      case Kind::k485:
        imageSpec.protocol = 485;
        imageSpec.commands = {"SET A=1", "SET B=2", "SET C=3"};
        break;
      case Kind::k1094:
        imageSpec.protocol = 1094;
        imageSpec.deviceId = 0x2345;
        imageSpec.start = 0;
        imageSpec.end = 0x7FFF;
        imageSpec.firmware = RawRows();
        break;
      case Kind::kPod100:
      case Kind::kPod150:
        imageSpec.protocol = kind == Kind::kPod100 ? 100 : 150;
        imageSpec.deviceId = 0;
        imageSpec.start = 0;
        imageSpec.end = 0;
        imageSpec.name = kPodFile;
        break;
      default:
        imageSpec.protocol = 1310;
        imageSpec.deviceId = 674;
        imageSpec.firmware = test::Pattern(0x0800, 256);
        break;
    }
    return imageSpec;
  }

  Kind kind_;
  ImageSpec image_;
  Bytes podData_;
  std::optional<Bytes> netFile_ = test::FilePattern(100);
  std::unique_ptr<test::UpdateRig> serial_;
  std::unique_ptr<test::HidRig> hid_;
  std::unique_ptr<test::EthernetRig> net_;
};

// One row: a unit kind with one fault, and how the update must end.
struct Row {
  std::string name;
  Kind kind;
  std::function<void(Bench&)> fault;
  Lines logTail;  // the last lines of the log, exactly
  const char* caption;
  ExitStatus exit;
  bool holdsImage;                            // the unit must hold the image at the end
  std::optional<Lines> boxes = std::nullopt;  // the boxes shown, when the row checks them
};

std::string RowName(const Row& row) {
  return KindName(row.kind) + ("_" + row.name);
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << RowName(row);
}

// Replies the serial units send, counted from 1: the application answers the probe twice (the
// port probe and step 1), the enable and the reboot command; the bootloader's replies follow.
constexpr int kVersionReply = 5;
constexpr int kIdReply = 6;
// A 256-byte framed image: erase replies, then writes, then verify reads, then the run reply.
constexpr int kFirstEraseReply = 7;

const Lines kFramedComplete = {"Verification Complete!", "Need Restart Device after Update.",
                               "Update Complete!"};
const Lines kVersionSilent = {
    "Boot Loader Firmware did not respond to Version request!",
    "Check connection! Some products cannot use RS485 for updating firmware.",
    "Configure device to use external mode. Then repeat update."};
const Lines kIdSilent = {"Boot Loader Firmware did not respond to Processor ID Request!"};
const Lines kNoApplication = {"Cannot Connect to Application",
                              "Check connection! Product may not use an RS485/232 connection "
                              "for firmware updates. Try again."};
const Lines kEraseError = {"Erasing, Please Wait...", "Erasing Error!"};
const Lines kProgramError = {"Programming, Please Wait...", "Programming Error!"};
const Lines kVerifyError = {"Verifying, Please Wait...", "Verification Error!"};
const std::string kWrongProduct = "Attached upgrade file is not for this product! Contact service.";

using Fault = std::function<void(Bench&)>;
Fault Serial(std::function<void(sim::SimulatedUnitFaults&)> set) {
  return [set](Bench& bench) { set(bench.faults()); };
}

// The framed bootloaders' rows, the same for 851, 8512 and 1310.
std::vector<Row> FramedRows(Kind kind) {
  const bool asksBox3 = kind != Kind::k8512;
  std::vector<Row> rows = {
      {"NoFault", kind, [](Bench&) {}, kFramedComplete, "Finish", kExitCompleted, true},
      // 8512 closes the port after an unanswered probe and probes five times more.
      {"SilentApplication", kind, Serial([](auto& f) { f.silentApplication = true; }),
       asksBox3 ? kNoApplication : Lines(6, "Cannot Connect to Application"), "Quit",
       kExitNotCompleted, false},
      {"SilentBootloader", kind, Serial([](auto& f) { f.silentBootloader = true; }), kVersionSilent,
       "Quit", kExitNotCompleted, false},
      {"CorruptVersionReply", kind, Serial([](auto& f) { f.corruptReply = kVersionReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"CorruptIdReply", kind, Serial([](auto& f) { f.corruptReply = kIdReply; }), kIdSilent,
       "Quit", kExitNotCompleted, false},
      // The application's replies are taken by their text, not their checksum.
      {"CorruptEveryReply", kind, Serial([](auto& f) { f.corruptAllReplies = true; }),
       kVersionSilent, "Quit", kExitNotCompleted, false},
      {"LostProbeReply", kind, Serial([](auto& f) { f.loseReply = 1; }), kFramedComplete, "Finish",
       kExitCompleted, true},
      {"LostVersionReply", kind, Serial([](auto& f) { f.loseReply = kVersionReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"LostIdReply", kind, Serial([](auto& f) { f.loseReply = kIdReply; }), kIdSilent, "Quit",
       kExitNotCompleted, false},
      {"LostEraseReply", kind, Serial([](auto& f) { f.loseReply = kFirstEraseReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"SlowButInTime", kind, Serial([](auto& f) { f.slowReplyMs = 300; }), kFramedComplete,
       "Finish", kExitCompleted, true},
      {"OtherDevice",
       kind,
       Serial([](auto& f) { f.reportedDeviceId = 301; }),
       {kWrongProduct, "Need Restart Device after Update."},
       "Quit",
       kExitNotCompleted,
       false},
      {"ProbeAnsweredWithError", kind, Serial([](auto& f) { f.probeErrors = 1; }), kFramedComplete,
       "Finish", kExitCompleted, true},
      {"EnableRefusedOnce", kind, Serial([](auto& f) { f.enableErrors = 1; }), kFramedComplete,
       "Finish", kExitCompleted, true},
      {"EnableRefused",
       kind,
       Serial([](auto& f) { f.enableErrors = -1; }),
       {"Error, Cannot enable update program!"},
       "Quit",
       kExitNotCompleted,
       false},
      {"EraseFailsThreeTimes", kind, Serial([](auto& f) { f.eraseFailures = 3; }), kFramedComplete,
       "Finish", kExitCompleted, true},
      {"EraseFailsFourTimes", kind, Serial([](auto& f) { f.eraseFailures = 4; }), kEraseError,
       "Quit", kExitNotCompleted, false},
      {"WriteNotAnswered", kind, Serial([](auto& f) { f.writeFailures = 1; }), kProgramError,
       "Quit", kExitNotCompleted, false},
      {"VerifyReadsAFlippedBit", kind, Serial([](auto& f) { f.verifyFlipAddress = 0x0875; }),
       kVerifyError, "Quit", kExitNotCompleted, false},
      {"RunNeverAnswered",
       kind,
       Serial([](auto& f) { f.runWithoutReply = true; }),
       {"Verification Complete!", "Restarting Device!", "Update Complete!"},
       "Finish",
       kExitCompleted,
       true},
      {"RunAnsweredTheSecondTime",
       kind,
       Serial([](auto& f) { f.runFailures = 1; }),
       {"Verifying, Please Wait...", "Verification Complete!"},
       "Quit",
       kExitNotCompleted,
       true},
      {"CutVersionReply", kind, Serial([](auto& f) { f.cutReply = kVersionReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"CutIdReply", kind, Serial([](auto& f) { f.cutReply = kIdReply; }), kIdSilent, "Quit",
       kExitNotCompleted, false},
      {"FlippedVersionReply", kind, Serial([](auto& f) { f.flipReplyByte = kVersionReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"FlippedIdReply", kind, Serial([](auto& f) { f.flipReplyByte = kIdReply; }), kIdSilent,
       "Quit", kExitNotCompleted, false},
      {"DoubledVersionReply", kind, Serial([](auto& f) { f.duplicateReply = kVersionReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"DoubledIdReply", kind, Serial([](auto& f) { f.duplicateReply = kIdReply; }),
       kFramedComplete, "Finish", kExitCompleted, true},
      {"SilentAfterTheIdReply", kind, Serial([](auto& f) { f.silentAfterReplies = kIdReply; }),
       kEraseError, "Quit", kExitNotCompleted, false},
  };
  return rows;
}

// The framed bootloaders' phases, and the number of the reply that answers the first request
// of one (or its second, for a fault in the middle of it), from a run without faults.
enum class Phase { kErase, kWrite, kVerify, kRun };

int ReplyNumber(
    Kind kind, Phase phase, int nth, const std::function<void(Bench&)>& prepare = [](Bench&) {}) {
  const bool framed851 = kind == Kind::k851 || kind == Kind::k8512;
  const std::uint8_t command = phase == Phase::kErase   ? 0x03
                               : phase == Phase::kWrite ? (framed851 ? 0x02 : 0x04)
                               : phase == Phase::kRun   ? (framed851 ? 0x05 : 0x08)
                                                        : 0x01;
  Bench clean(kind);
  prepare(clean);
  if (!clean.Run()) return -1;
  const auto& frames = clean.serialUnit().receivedFrames();
  bool written = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    written = written || frames[i][0] == (framed851 ? 0x02 : 0x04);
    // The verify reads are the reads after the writes; the first read asks for the device ID.
    if (frames[i][0] != command || (phase == Phase::kVerify && !written)) continue;
    // Every frame of a run without faults is answered once, the last one last.
    if (--nth == 0) {
      return clean.serialUnit().repliesMeant() - static_cast<int>(frames.size() - 1 - i);
    }
  }
  return -1;
}

// Damage on the line in each phase: a reply cut in half, a byte flipped in it, the same reply
// twice, and a unit that goes silent from that reply on.
std::vector<Row> LineDamageRows(Kind kind) {
  struct Damage {
    const char* name;
    void (*set)(sim::SimulatedUnitFaults&, int reply);
  };
  const Damage cut{"Cut", [](sim::SimulatedUnitFaults& f, int reply) { f.cutReply = reply; }};
  const Damage flipped{"Flipped",
                       [](sim::SimulatedUnitFaults& f, int reply) { f.flipReplyByte = reply; }};
  const Damage doubled{"Doubled",
                       [](sim::SimulatedUnitFaults& f, int reply) { f.duplicateReply = reply; }};
  const Damage silent{"SilentFrom", [](sim::SimulatedUnitFaults& f, int reply) {
                        f.silentAfterReplies = reply - 1;
                      }};
  // A damaged reply fails its request: an erase may fail three times, a write or a verify read
  // not once; a run request that failed twice is taken as a restart.
  const Lines restarted = {"Verification Complete!", "Restarting Device!", "Update Complete!"};
  struct Case {
    Damage damage;
    const char* where;
    Phase phase;
    int nth;
    Lines logTail;
    bool completes;
    bool holds;  // the writes were all done before the damage
  };
  const Case cases[] = {
      {cut, "FirstErase", Phase::kErase, 1, kFramedComplete, true, true},
      {flipped, "FirstErase", Phase::kErase, 1, kFramedComplete, true, true},
      {doubled, "FirstErase", Phase::kErase, 1, kFramedComplete, true, true},
      {silent, "FirstErase", Phase::kErase, 1, kEraseError, false, false},
      {cut, "SecondWrite", Phase::kWrite, 2, kProgramError, false, false},
      {flipped, "SecondWrite", Phase::kWrite, 2, kProgramError, false, false},
      {doubled, "SecondWrite", Phase::kWrite, 2, kFramedComplete, true, true},
      {silent, "SecondWrite", Phase::kWrite, 2, kProgramError, false, false},
      {cut, "SecondVerifyRead", Phase::kVerify, 2, kVerifyError, false, true},
      {flipped, "SecondVerifyRead", Phase::kVerify, 2, kVerifyError, false, true},
      // The copy is taken for the next read's reply: a difference, never a false match.
      {doubled, "SecondVerifyRead", Phase::kVerify, 2, kVerifyError, false, true},
      {silent, "SecondVerifyRead", Phase::kVerify, 2, kVerifyError, false, true},
      {cut, "Run", Phase::kRun, 1, restarted, true, true},
      {flipped, "Run", Phase::kRun, 1, restarted, true, true},
      {doubled, "Run", Phase::kRun, 1, kFramedComplete, true, true},
      {silent, "Run", Phase::kRun, 1, restarted, true, true},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    const int reply = ReplyNumber(kind, c.phase, c.nth);
    rows.push_back({std::string(c.damage.name) + c.where + "Reply", kind,
                    [set = c.damage.set, reply](Bench& bench) {
                      ASSERT_GT(reply, 0) << "no such reply without faults";
                      set(bench.faults(), reply);
                    },
                    c.logTail, c.completes ? "Finish" : "Quit",
                    c.completes ? kExitCompleted : kExitNotCompleted, c.holds});
  }
  return rows;
}

// The 485 text upload: replies 1 to 3 are the application's (two probes, the enable), the
// upload lines' replies follow from 4.
std::vector<Row> CommandListRows() {
  const Kind kind = Kind::k485;
  const Lines complete = {"Starting!", "Updating NVM, Please Wait...", "Update Complete!"};
  const Lines abort = {"Updating NVM, Please Wait...", "Update NVM Error. Abort!"};
  // The upload's end leaves the Quit caption as the running update had it.
  return {
      {"NoFault", kind, [](Bench&) {}, complete, "Stop", kExitCompleted, true},
      {"SilentApplication", kind, Serial([](auto& f) { f.silentApplication = true; }),
       Lines(6, "Cannot Connect to Application"), "Quit", kExitNotCompleted, false},
      {"ProbeAnsweredWithError", kind, Serial([](auto& f) { f.probeErrors = 1; }), complete, "Stop",
       kExitCompleted, true},
      {"EnableRefused",
       kind,
       Serial([](auto& f) { f.enableErrors = -1; }),
       {"Error, Cannot enable update program!"},
       "Quit",
       kExitNotCompleted,
       false},
      {"BusyTwice", kind, Serial([](auto& f) { f.busyReplies = 2; }), complete, "Stop",
       kExitCompleted, true},
      // A line the unit never took is not passed over as if it had been.
      {"BusyThreeTimes", kind, Serial([](auto& f) { f.busyReplies = 3; }), abort, "Quit",
       kExitNotCompleted, false},
      {"LostLineReply", kind, Serial([](auto& f) { f.loseReply = 5; }), abort, "Quit",
       kExitNotCompleted, false},
      // The reply is taken by its "Rxd", not its checksum.
      {"CorruptLineReply", kind, Serial([](auto& f) { f.corruptReply = 5; }), complete, "Stop",
       kExitCompleted, true},
      {"CutLineReply", kind, Serial([](auto& f) { f.cutReply = 5; }), abort, "Quit",
       kExitNotCompleted, false},
      {"FlippedLineReply", kind, Serial([](auto& f) { f.flipReplyByte = 5; }), abort, "Quit",
       kExitNotCompleted, false},
      {"DoubledLineReply", kind, Serial([](auto& f) { f.duplicateReply = 4; }), complete, "Stop",
       kExitCompleted, true},
      {"SilentFromTheSecondLine", kind, Serial([](auto& f) { f.silentAfterReplies = 4; }), abort,
       "Quit", kExitNotCompleted, false},
      // The copy of the first line's "Busy" must not be read as the answer to its second
      // sending: the line would go out a third time and be stored twice.
      {"DoubledBusyReply", kind, Serial([](auto& f) {
         f.busyReplies = 1;
         f.duplicateReply = 4;
       }),
       complete, "Stop", kExitCompleted, true},
  };
}

// The raw-byte bootloader: reply 5 answers the ID request, 6 the first row's read, 7 and 8
// the two row writes, the configuration entries' replies follow.
std::vector<Row> RawByteRows() {
  const Kind kind = Kind::k1094;
  const Lines complete = {"Programming Complete!", "Rebooting System!"};
  const Lines rowRefused = {"Programming, Please Wait...", "Fail to get ACK from unit",
                            "Programming Error!"};
  const Lines wrongId = {"Reading Target Device ID...", kWrongProduct, kWrongProduct};
  // Its end leaves Quit captioned "Quit"; the completed end is the reset after every row.
  return {
      {"NoFault", kind, [](Bench&) {}, complete, "Quit", kExitCompleted, true},
      {"OtherDevice", kind, Serial([](auto& f) { f.reportedDeviceId = 0x1234; }), wrongId, "Quit",
       kExitNotCompleted, false},
      {"SilentBootloader",
       kind,
       Serial([](auto& f) { f.silentBootloader = true; }),
       {"Reading Target Device ID...",
        "Boot Loader Firmware did not respond to Processor ID Request!"},
       "Quit",
       kExitNotCompleted,
       false},
      {"LostIdReply", kind, Serial([](auto& f) { f.loseReply = 5; }), complete, "Quit",
       kExitCompleted, true},
      {"RowReadSilentThreeTimes", kind, Serial([](auto& f) { f.silentRowReads = 3; }), complete,
       "Quit", kExitCompleted, true},
      {"RowReadNeverAnswered",
       kind,
       Serial([](auto& f) { f.silentRowReads = -1; }),
       {" Reading target......", "Fail to Send Read-PM-data."},
       "Quit",
       kExitNotCompleted,
       false},
      {"SecondRowRefused", kind, Serial([](auto& f) { f.rowNak = 2; }), rowRefused, "Quit",
       kExitNotCompleted, false},
      {"FirstRowNotAnswered", kind, Serial([](auto& f) { f.rowNoAck = 1; }), rowRefused, "Quit",
       kExitNotCompleted, false},
      {"ConfigEntryNotAnswered",
       kind,
       Serial([](auto& f) { f.cmNoAck = 3; }),
       {"Programming Complete!", "Send CM Command Error!", "Update Aborted."},
       "Quit",
       kExitNotCompleted,
       false},
      {"CorruptIdReply", kind, Serial([](auto& f) { f.corruptReply = 5; }), wrongId, "Quit",
       kExitNotCompleted, false},
      {"CutIdReply", kind, Serial([](auto& f) { f.cutReply = 5; }), complete, "Quit",
       kExitCompleted, true},
      {"FlippedRowReadReply", kind, Serial([](auto& f) { f.flipReplyByte = 6; }), complete, "Quit",
       kExitCompleted, true},
      {"DoubledRowReadReply", kind, Serial([](auto& f) { f.duplicateReply = 6; }), rowRefused,
       "Quit", kExitNotCompleted, false},
      {"CutFirstRowReply", kind, Serial([](auto& f) { f.cutReply = 7; }), rowRefused, "Quit",
       kExitNotCompleted, false},
      {"FlippedFirstRowReply", kind, Serial([](auto& f) { f.flipReplyByte = 7; }), rowRefused,
       "Quit", kExitNotCompleted, false},
      {"DoubledFirstRowReply", kind, Serial([](auto& f) { f.duplicateReply = 7; }), complete,
       "Quit", kExitCompleted, true},
      {"SilentFromTheSecondRow", kind, Serial([](auto& f) { f.silentAfterReplies = 7; }),
       rowRefused, "Quit", kExitNotCompleted, false},
  };
}

// The number of the reply to the first line starting with `prefix` that a pod hears in an
// update without faults.
int PodReplyNumber(Kind kind, const std::string& prefix) {
  Bench clean(kind);
  if (!clean.RunUntilHeard(prefix)) return -1;
  return clean.serialUnit().repliesMeant();
}

// The control pod behind its unit's application.
std::vector<Row> PodRows(Kind kind) {
  const Lines complete = {"Validating......", "Verification Complete!",
                          "Operator will need to Restart the Device after this Update.",
                          "Update Complete!"};
  const Lines crcError = {"Validating......", "CRC from VexoCP does not match the calculated CRC!",
                          "Verification Error!"};
  std::vector<Row> rows = {
      {"NoFault", kind, [](Bench&) {}, complete, "Finish", kExitCompleted, true},
      {"PodSilent",
       kind,
       Serial([](auto& f) { f.silentBootloader = true; }),
       {"Rebooting System!", "no response from VexoCP!"},
       "Quit",
       kExitNotCompleted,
       false},
      {"EraseNeverConfirmed", kind, Serial([](auto& f) { f.podNoSawFf = true; }), kEraseError,
       "Quit", kExitNotCompleted, false},
      {"ExclamationMarkAfterChunk3", kind, Serial([](auto& f) { f.podChunkError = 3; }),
       kProgramError, "Quit", kExitNotCompleted, false},
      {"XoffNeverLifted", kind,
       [](Bench& bench) { bench.serialUnit().config().podChunkWriteMs = 3600000; }, kProgramError,
       "Quit", kExitNotCompleted, false},
      {"CrcMismatch", kind, Serial([](auto& f) { f.podCrcMismatch = true; }), crcError, "Quit",
       kExitNotCompleted, false},
      {"LoadNeverEnds",
       kind,
       [](Bench& bench) {
         bench.serialUnit().config().podSubModel = 2;
         bench.faults().podLoadNeverEnds = true;
       },
       {"Validating......",
        "CRC OK but write 2 valid code failed or cannot load DSPA5/+ RAM from Flash. ",
        "Verification Error!"},
       "Quit",
       kExitNotCompleted,
       false},
      {"InsufficientSpace",
       kind,
       [](Bench& bench) { bench.serialUnit().config().podFreeBytes = kPodFileSize - 1; },
       {"File data format match for VexoCP Sub Model",
        "Error: Insufficient VexoCP NVM Storage Space; requires 5000 bytes, has 4999 bytes"},
       "Quit",
       kExitNotCompleted,
       false},
  };
  // The run stops between ticks: a line heard inside a blocking exchange is found by the line
  // that starts the exchange and the replies in between. The CRC request comes two replies
  // after the download's start: its "ready" and the download's prompt.
  struct Damage {
    const char* name;
    const char* heard;  // the line whose reply (or a later one) is damaged
    int later;          // how many replies after that line's
    void (*set)(sim::SimulatedUnitFaults&, int reply);
    Lines logTail;
  };
  auto cutAt = [](sim::SimulatedUnitFaults& f, int reply) { f.cutReply = reply; };
  auto flipAt = [](sim::SimulatedUnitFaults& f, int reply) { f.flipReplyByte = reply; };
  auto silentFrom = [](sim::SimulatedUnitFaults& f, int reply) {
    f.silentAfterReplies = reply - 1;
  };
  const Lines noCrc = {"Validating......", "Reading the CRC from VexoCP Error!",
                       "Verification Error!"};
  const Damage damages[] = {
      // Half a version reply has no sub-model in it: the next round asks again.
      {"CutVersionReply", "vers", 0, cutAt, complete},
      {"FlippedVersionReply", "vers", 0, flipAt, complete},
      {"SilentFromTheVersion",
       "vers",
       0,
       silentFrom,
       {"Connected to VexoCP!", "Vexo Sub Model: UNKNOWN. Aborting Update"}},
      {"DoubledEraseEndReply", "*CEXT", 0,
       [](sim::SimulatedUnitFaults& f, int reply) { f.duplicateReply = reply; }, complete},
      {"SilentFromTheDownload", "bdld", 0, silentFrom, kProgramError},
      {"CutCrcReply", "bdld", 2, cutAt, crcError},
      {"FlippedCrcReply", "bdld", 2, flipAt, crcError},
      {"SilentFromTheCrc", "bdld", 2, silentFrom, noCrc},
  };
  for (const Damage& damage : damages) {
    const int heard = PodReplyNumber(kind, damage.heard);
    const int reply = heard > 0 ? heard + damage.later : -1;
    const bool completes = damage.logTail == complete;
    rows.push_back({damage.name, kind,
                    [set = damage.set, reply](Bench& bench) {
                      ASSERT_GT(reply, 0) << "no such reply without faults";
                      set(bench.faults(), reply);
                    },
                    damage.logTail, completes ? "Finish" : "Quit",
                    completes ? kExitCompleted : kExitNotCompleted, completes});
  }
  return rows;
}

// The HID bootloader, on the bus at Start unless a row says otherwise, and its unit's
// application on COM3. Its replies count from 1: the first query, the queries that wait for
// the erase, then the two read blocks of the 116-byte image.
std::vector<Row> HidRows() {
  const Kind kind = Kind::kHid;
  int last = -1;
  {
    Bench clean(kind);
    if (clean.Run()) last = clean.hidUnit().repliesMeant();
  }
  const int firstRead = last < 0 ? -1 : last - 1;
  const Lines box8 = {"Update abort, please check device power and connections and try again.\r\n"};
  const Lines verifyError = {" Reading data Error during Verification!", "Verification Error!"};
  auto hidFault = [](std::function<void(sim::SimulatedHidBootloaderFaults&)> set) {
    return [set](Bench& bench) { set(bench.hidUnit().faults()); };
  };
  auto readReply = [](int reply, void (*set)(sim::SimulatedHidBootloaderFaults&, int)) {
    return [reply, set](Bench& bench) {
      ASSERT_GT(reply, 0) << "no such reply without faults";
      set(bench.hidUnit().faults(), reply);
    };
  };
  auto aborted = [&](std::string name, Fault fault, Lines tail) {
    return Row{std::move(name), kind, std::move(fault), std::move(tail), "Quit", kExitNotCompleted,
               false,           box8};
  };
  // The bootloader never turns up: the application is what the update meets.
  auto viaApplication = [](std::function<void(Bench&)> more) {
    return [more](Bench& bench) {
      bench.hidArrivalMs.reset();
      more(bench);
    };
  };
  return {
      {"NoFault",
       kind,
       [](Bench&) {},
       {"Verification Complete!", "Update Complete!"},
       "Finish",
       kExitCompleted,
       true,
       Lines{}},
      {"ThroughTheApplication",
       kind,
       [](Bench& bench) { bench.hidArrivalMs = 5000; },
       {"Verification Complete!", "Update Complete!"},
       "Finish",
       kExitCompleted,
       true,
       Lines{}},
      {"BootloaderNeverArrives",
       kind,
       viaApplication([](Bench&) {}),
       {"Waiting for HID Driver, Wait up to 10 Minutes!",
        "Please close this program, cycle the device power then start this program again!"},
       "Quit",
       kExitNotCompleted,
       false,
       Lines{"Please close this program, cycle the device power then start again.\r\n"}},
      aborted("SilentApplication",
              viaApplication([](Bench& bench) { bench.faults().silentApplication = true; }),
              {"Cannot Connect to Application"}),
      // With a password enable the verdict is the reply's eighth character.
      aborted("PasswordRefused", viaApplication([](Bench& bench) {
                bench.image().enable = sim::WithLineChecksum(":01PWD=4711");
                bench.faults().enableErrors = -1;
              }),
              {"Error Returned, Cannot enable!"}),
      aborted("ThreeBytesPerAddress", hidFault([](auto& f) { f.wrongBytesPerAddress = true; }),
              {kWrongProduct}),
      aborted("QueryNeverAnswered", hidFault([](auto& f) { f.slowReplyMs = 10000; }),
              {"communication(read) error."}),
      aborted("EraseNeverEnds", hidFault([](auto& f) { f.eraseNeverEnds = true; }),
              {"Erasing timeout."}),
      aborted("RemovedDuringProgramming", hidFault([](auto& f) { f.removeAfterWriteBlocks = 1; }),
              {" one HID-USB device removed."}),
      aborted("ReadBackDiffers", hidFault([](auto& f) { f.readBackFlipAddress = 0x1040; }),
              verifyError),
      // The middle of a query reply lies past the end of its region list.
      {"FlippedQueryReply",
       kind,
       hidFault([](auto& f) { f.flipReplyByte = 1; }),
       {"Verification Complete!", "Update Complete!"},
       "Finish",
       kExitCompleted,
       true,
       Lines{}},
      // The copy of a reply is taken for the next request's: never a false match.
      aborted("DoubledQueryReply", hidFault([](auto& f) { f.duplicateReply = 1; }), verifyError),
      aborted("SilentFromTheEraseWait", hidFault([](auto& f) { f.silentAfterReplies = 1; }),
              {"Erasing, Please Wait...", "Erasing timeout."}),
      aborted("FlippedSecondReadReply",
              readReply(last, [](auto& f, int reply) { f.flipReplyByte = reply; }), verifyError),
      aborted("DoubledFirstReadReply",
              readReply(firstRead, [](auto& f, int reply) { f.duplicateReply = reply; }),
              verifyError),
      aborted("SilentFromTheFirstRead",
              readReply(firstRead, [](auto& f, int reply) { f.silentAfterReplies = reply - 1; }),
              verifyError),
  };
}

// The network unit, reached through its application on the listed road; its bootloader's
// datagrams count from 1 (power-on discovery answers, capture, erase, data, finish).
std::vector<Row> NetworkRows() {
  const Kind kind = Kind::kNetwork;
  const Lines complete = {"Programming, Please Wait...", "Programming Complete!",
                          "Update Complete!"};
  const Lines programming = {"Erasing, Please Wait...", "Erasing Complete!",
                             "Programming, Please Wait..."};
  auto with = [](Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const Lines timeout =
      with(programming, {"Timeout error during programming!", "Programming Error!"});
  const Lines noCapture = {"Cannot Capture the target unit, check the connections and try again ",
                           "Update Aborted."};
  auto unit = [](std::function<void(sim::SimulatedNetworkUnit&)> set) {
    return [set](Bench& bench) { set(bench.netUnit()); };
  };
  auto inBootloader = [](std::function<void(sim::SimulatedNetworkUnit&)> set) {
    return [set](Bench& bench) {
      bench.netUnit().config().startInBootloader = true;
      set(bench.netUnit());
    };
  };
  auto failed = [&](std::string name, Fault fault, Lines tail) {
    return Row{std::move(name),   kind, std::move(fault), std::move(tail), "Quit",
               kExitNotCompleted, false};
  };
  std::vector<Row> rows = {
      {"NoFault", kind, [](Bench&) {}, complete, "Finish", kExitCompleted, true},
      failed("StatusWord0A42", inBootloader([](auto& u) {
               u.faults().statusErrorAtData = 2;
               u.faults().statusBits = 0x0A42;
             }),
             with(programming, {"Programming Error!", " --- record frame length error.",
                                " --- record frame error.", " --- record checksum error.",
                                " --- missing type4 record.", "Programming Error!"})),
      failed("LostDataReply", inBootloader([](auto& u) { u.faults().loseDataAck = 3; }), timeout),
      failed("NoFinishReply", inBootloader([](auto& u) { u.faults().noFinishReply = true; }),
             with(programming, {"Programming Complete!", "Timeout error during programming!"})),
      failed(
          "NoUpdateFile",
          [](Bench& bench) {
            bench.netUnit().config().startInBootloader = true;
            bench.netFile().reset();
          },
          with(programming, {"Programming Error!"})),
      failed(
          "EmptyUpdateFile",
          [](Bench& bench) {
            bench.netUnit().config().startInBootloader = true;
            bench.netFile() = Bytes{};
          },
          with(programming, {"File Read Error!", "Programming Error!"})),
      failed("EraseNeverAnswered", inBootloader([](auto& u) { u.config().eraseMs = 25000; }),
             {"Erasing, Please Wait...", "Erasing Error!"}),
      failed("TwoUnitsInPowerOnDiscovery",
             inBootloader([](auto& u) { u.faults().twinInDiscovery = true; }),
             {"More than 1 unit has been discovereed during the power on discovery sequence. ",
              "Plase make sure no other units are power cycling on when attempting this "
              "update. ",
              "Close this application and try again.Update Aborted."}),
      failed(
          "NoUnitAnywhere",
          [](Bench& bench) { bench.netRig().network.RemovePeer(&bench.netUnit()); }, noCapture),
      failed("EnableRefusedTwice", unit([](auto& u) { u.faults().refuseEnables = 2; }),
             {"Update Aborted."}),
      {"EnableRefusedOnce", kind, unit([](auto& u) { u.faults().refuseEnables = 1; }), complete,
       "Finish", kExitCompleted, true},
      failed("TcpNeverAccepts", unit([](auto& u) { u.faults().neverAcceptTcp = true; }), noCapture),
      failed("TcpRefused", unit([](auto& u) { u.faults().refuseTcp = true; }), noCapture),
  };
  // Line damage, placed by the datagrams of a run without faults: the last is the finish
  // reply, the data replies come before it, the erase reply before them.
  int last = -1;
  int data = 0;
  {
    Bench clean(kind);
    if (clean.Run()) {
      last = clean.netUnit().repliesMeant();
      data = clean.netUnit().dataRequests();
    }
  }
  const int erase = last < 0 ? -1 : last - data - 1;
  const int secondData = erase + 2;
  struct Damage {
    const char* name;
    int reply;
    void (*set)(sim::SimulatedNetworkUnitFaults&, int reply);
    Lines logTail;
    bool completes;
  };
  auto cutAt = [](sim::SimulatedNetworkUnitFaults& f, int reply) { f.cutReply = reply; };
  auto flipAt = [](sim::SimulatedNetworkUnitFaults& f, int reply) { f.flipReplyByte = reply; };
  auto twice = [](sim::SimulatedNetworkUnitFaults& f, int reply) { f.duplicateReply = reply; };
  auto silentFrom = [](sim::SimulatedNetworkUnitFaults& f, int reply) {
    f.silentAfterReplies = reply - 1;
  };
  const Damage damages[] = {
      {"CutEraseReply", erase, cutAt, {"Erasing, Please Wait...", "Erasing Error!"}, false},
      {"DoubledEraseReply", erase, twice, complete, true},
      {"SilentFromTheErase",
       erase,
       silentFrom,
       {"Erasing, Please Wait...", "Erasing Error!"},
       false},
      {"CutSecondDataReply", secondData, cutAt, timeout, false},
      {"FlippedSecondDataReply", secondData, flipAt, timeout, false},
      {"DoubledSecondDataReply", secondData, twice, complete, true},
      {"SilentFromTheSecondData", secondData, silentFrom, timeout, false},
      {"CutFinishReply", last, cutAt,
       with(programming, {"Programming Complete!", "Timeout error during programming!"}), false},
      {"DoubledFinishReply", last, twice, complete, true},
  };
  for (const Damage& damage : damages) {
    rows.push_back({damage.name, kind,
                    [set = damage.set, reply = damage.reply](Bench& bench) {
                      ASSERT_GT(reply, 0) << "no such reply without faults";
                      set(bench.netUnit().faults(), reply);
                    },
                    damage.logTail, damage.completes ? "Finish" : "Quit",
                    damage.completes ? kExitCompleted : kExitNotCompleted, damage.completes});
  }
  return rows;
}

// Units whose reboot command starts with "pp" are not verified: the write replies are all the
// proof the update has.
std::vector<Row> PpRows() {
  auto ppUnit = [](std::function<void(sim::SimulatedUnitFaults&)> set) {
    return [set](Bench& bench) {
      // The unit answers the "pp" line of the reboot command too.
      bench.image().reboot = "pp\rRSTX01";
      bench.MatchUnitToImage();
      set(bench.faults());
    };
  };
  const int firstWrite = ReplyNumber(Kind::k851, Phase::kWrite, 1, ppUnit([](auto&) {}));
  return {
      {"PpNoFault",
       Kind::k851,
       ppUnit([](auto&) {}),
       {"Programming Complete!", "Need Restart Device after Update.", "Update Complete!"},
       "Finish",
       kExitCompleted,
       true},
      {"PpWriteNotAnswered", Kind::k851, ppUnit([](auto& f) { f.failedWrite = 2; }), kProgramError,
       "Quit", kExitNotCompleted, false},
      // A copy right behind the reply is read with it and dropped.
      {"PpDoubledReplyThenWriteNotAnswered", Kind::k851, ppUnit([firstWrite](auto& f) {
         f.duplicateReply = firstWrite;
         f.failedWrite = 2;
       }),
       kProgramError, "Quit", kExitNotCompleted, false},
      // A copy that comes between the exchanges must not answer for the second write, which
      // the unit never carried out (the update ended "Update Complete!" without that block).
      {"PpLateCopyThenWriteNotAnswered", Kind::k851, ppUnit([firstWrite](auto& f) {
         f.duplicateReply = firstWrite;
         f.duplicateGapMs = 37;
         f.failedWrite = 2;
       }),
       kProgramError, "Quit", kExitNotCompleted, false},
  };
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  auto add = [&rows](const std::vector<Row>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
  };
  for (Kind kind : {Kind::k851, Kind::k8512, Kind::k1310}) {
    add(FramedRows(kind));
    add(LineDamageRows(kind));
  }
  add(PpRows());
  add(CommandListRows());
  add(RawByteRows());
  add(PodRows(Kind::kPod100));
  add(PodRows(Kind::kPod150));
  add(HidRows());
  add(NetworkRows());
  return rows;
}

// Every row runs at the tick pace and at the fast pace (--fast): only the time between the
// exchanges may differ, never how the update ends.
enum class Pace { kTick, kFast };

class FaultMatrixTest : public ::testing::TestWithParam<std::tuple<Row, Pace>> {};

TEST_P(FaultMatrixTest, EndsAsItsRowSays) {
  const auto& [row, pace] = GetParam();
  Bench bench(row.kind, pace == Pace::kFast);
  row.fault(bench);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(bench.Run()) << "no end within " << kRunLimitMs << " ms of virtual time";

  const Lines lines = bench.LogLines();
  const Lines tail(lines.end() - static_cast<long>(std::min(row.logTail.size(), lines.size())),
                   lines.end());
  EXPECT_EQ(tail, row.logTail);
  EXPECT_EQ(bench.view().quitCaption, row.caption);
  const ExitStatus exit = terminal::ExitStatusFor(bench.window());
  EXPECT_EQ(exit, row.exit);
  if (row.boxes) {
    EXPECT_EQ(bench.BoxTexts(), *row.boxes);
  }
  const bool holds = bench.HoldsImage();
  if (row.holdsImage) {
    EXPECT_TRUE(holds) << "the unit does not hold the image";
  }
  // What matters most: no completed end over memory that differs from the image.
  const bool claimsComplete =
      std::find(lines.begin(), lines.end(), "Update Complete!") != lines.end();
  if (claimsComplete || exit == kExitCompleted) {
    EXPECT_TRUE(holds) << "completed, but the unit does not hold the image";
  }
  if (HasFailure()) {
    std::string log;
    for (const std::string& line : lines) log += "  " + line + "\n";
    ADD_FAILURE() << "log:\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(AllRows()),
                                            ::testing::Values(Pace::kTick, Pace::kFast)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Pace>>& info) {
                           const bool fast = std::get<1>(info.param) == Pace::kFast;
                           return RowName(std::get<0>(info.param)) + (fast ? "_fast" : "");
                         });

}  // namespace
}  // namespace tervane
