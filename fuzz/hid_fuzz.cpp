// HID bootloader reports (protocol 8750). The bytes are: one 65-byte report that goes straight
// through the query reply's readers (ParseHidRegions, HidReplyBytesPerAddress, HidRangeInRegion,
// HidMemoryImageBytes), then the unit's side of a whole HID update: the updater's window runs
// its HID path (HidUpdatePath over HidBootDevice) on a VirtualHidBus in virtual time, and the
// bootloader on the bus answers each report the updater writes with the next answer taken off
// the input; see HidPeer for its form. The update must end within its bounded virtual time, and
// "Update Complete!" must never be logged unless the write blocks carried the image's memory
// image, the one the query reply's bytes per address call for.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_hid.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/simulated_hid_bootloader.h"
#include "sim/unit_codec.h"
#include "updater/core/command_line.h"
#include "updater/hid/hid_reports.h"
#include "updater/hid/hid_update_path.h"
#include "updater/window/update_window.h"

namespace {

using tervane::fuzz::FuzzBytes;
using tervane::platform::HidReport;
using tervane::platform::kHidReportSize;

constexpr char kHidNode[] = "virtual:hidraw0";
constexpr std::uint32_t kStart = 0x1000;
constexpr std::uint32_t kEnd = 0x103F;
constexpr std::uint64_t kRunLimitMs = 30 * 60 * 1000;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint8_t PatternByte(std::uint32_t i) {
  return static_cast<std::uint8_t>(i * 37 + 11);
}

// The image's data: the device range at one byte per address (byte addresses kStart to kEnd),
// and again at two (byte addresses 2 * kStart on), so that either reply makes a full image.
std::vector<std::pair<std::uint32_t, std::uint8_t>> Firmware() {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
  const std::uint32_t count = kEnd - kStart + 1;
  for (std::uint32_t i = 0; i < count; ++i) bytes.emplace_back(kStart + i, PatternByte(i));
  for (std::uint32_t i = 0; i < 2 * count; ++i)
    bytes.emplace_back(2 * kStart + i, PatternByte(i + 7));
  return bytes;
}

// The memory image the unit must end up with for `bytesPerAddress`.
std::vector<std::uint8_t> ExpectedMemory(std::uint8_t bytesPerAddress) {
  const std::uint32_t count = (kEnd - kStart + 1) * bytesPerAddress;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    bytes.push_back(bytesPerAddress == 1 ? PatternByte(i) : PatternByte(i + 7));
  }
  return bytes;
}

const std::string& ImagePath() {
  static tervane::fuzz::FixtureFolder folder;
  static const std::string path = [] {
    tervane::image_tool::PackOptions options;
    options.protocol = tervane::kProtocolHid;
    options.deviceId = 0;
    options.name = "QV-HID";
    options.startAddress = kStart;
    options.endAddress = kEnd;
    options.endCode = 0xD;
    options.probe = tervane::sim::WithLineChecksum(":00GAR");
    options.enable = tervane::sim::WithLineChecksum(":00ENA");
    options.reboot = tervane::sim::WithLineChecksum(":00RST");
    options.errorReply = "?";
    const std::string image = folder.Path("hid.eec");
    tervane::fuzz::PackFixtureImage(image, options, Firmware());
    return image;
  }();
  return path;
}

// The HID bootloader, played by the input. For each report the updater writes, one answer: a
// control byte c (0xFF or the end of the input: silence); it lands (c & 0x1F) * 20 ms later.
// Bits 5-6 pick its form: 0 raw (length byte, that many bytes of the report, the rest 0);
// 1 the request echoed (a read block echoed is its own expected data); 2 a query reply with the
// bytes-per-address byte from the input and one region around the image; 3 the request echoed
// with up to 8 bytes from the input at an offset from the input.
class HidPeer : public tervane::platform::VirtualHidPeer {
 public:
  explicit HidPeer(FuzzBytes& input) : input_(input) {}

  void SetSender(Sender sender) override { sender_ = std::move(sender); }
  void OnReport(const HidReport& report, std::uint64_t) override {
    if (report[1] == tervane::kHidRequestWriteBlock) {
      const std::size_t count = std::min<std::size_t>(report[6], 58);
      written_.insert(written_.end(), report.end() - static_cast<std::ptrdiff_t>(count),
                      report.end());
    }
    if (!sender_ || input_.empty()) return;
    const std::uint8_t control = input_.Byte();
    if (control == 0xFF) return;
    HidReport answer{};
    switch ((control >> 5) & 3) {
      case 0: {
        const std::vector<std::uint8_t> bytes = input_.Bytes(kHidReportSize);
        std::copy(bytes.begin(), bytes.end(), answer.begin());
        break;
      }
      case 1:
        answer = report;
        break;
      case 2:
        answer[1] = tervane::kHidRequestQuery;
        answer[3] = input_.Byte();
        std::fill(answer.begin() + 4, answer.begin() + 4 + 6 * 9, 0xFF);
        answer[4] = 0x01;
        tervane::PutHidLittle32(answer, 5, 0x0800);
        tervane::PutHidLittle32(answer, 9, 0x1000);
        break;
      default: {
        answer = report;
        const std::size_t at = input_.Byte() % kHidReportSize;
        const std::vector<std::uint8_t> patch = input_.Bytes(8);
        for (std::size_t i = 0; i < patch.size() && at + i < kHidReportSize; ++i) {
          answer[at + i] = patch[i];
        }
        break;
      }
    }
    sender_(answer, (control & 0x1Fu) * 20u);
  }

  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  FuzzBytes& input_;
  Sender sender_;
  std::vector<std::uint8_t> written_;
};

// The readers of the query reply on one report.
void CheckQueryReply(const HidReport& reply, std::uint32_t start, std::uint32_t end) {
  std::array<tervane::MemoryRegion, tervane::kHidRegionCount> regions;
  tervane::ParseHidRegions(reply, regions);
  // The table ends at the first entry of type 0xFF: every entry after it stays empty.
  bool ended = false;
  for (const tervane::MemoryRegion& region : regions) {
    if (ended) Check(region.type == tervane::MemoryRegion::kEmpty && region.size == 0);
    ended |= region.type == tervane::MemoryRegion::kEmpty;
    if (tervane::HidRangeInRegion(region, start, end)) {
      Check(start >= region.address);
      Check(std::uint64_t{end} <= std::uint64_t{region.address} + region.size);
    }
  }
  const std::uint8_t bytesPerAddress = tervane::HidReplyBytesPerAddress(reply);
  const std::uint64_t bytes = tervane::HidMemoryImageBytes(start, end, bytesPerAddress);
  if (end < start)
    Check(bytes == 0);
  else
    Check(bytes == (std::uint64_t{end} - start + 1) * bytesPerAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& image = ImagePath();
  FuzzBytes input(data, size);

  HidReport report{};
  const std::vector<std::uint8_t> first = input.Take(kHidReportSize);
  std::copy(first.begin(), first.end(), report.begin());
  CheckQueryReply(report, kStart, kEnd);
  CheckQueryReply(report, tervane::HidLittle32(report, 5), tervane::HidLittle32(report, 9));

  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop(clock);
  tervane::platform::VirtualSerialPorts ports(clock);
  tervane::platform::VirtualHidBus bus(loop);
  tervane::fuzz::QuietWindowView view;
  tervane::fuzz::QuietPortDialogView portDialog;
  HidPeer unit(input);
  ports.AddPort(3);
  bus.AddDeviceAt(0, tervane::sim::kHidBootloaderHardwareId, kHidNode, &unit);
  {
    tervane::CNvFirmwareUpdaterDlg window(view, portDialog, loop, ports);
    auto hidPath = std::make_unique<tervane::HidUpdatePath>(window, &bus);
    tervane::HidUpdatePath* hid = hidPath.get();
    window.SetHidPath(std::move(hidPath));
    loop.RunFor(10);  // the bootloader is on the bus before the window starts

    const char* argv[] = {"TervaneUpdate", "COM3", image.c_str()};
    window.ApplyLaunch(tervane::ParseCommandLine(3, argv));
    window.OnInitDialog();
    const bool ended =
        loop.RunUntil([&] { return !view.startEnabled() && !window.running; }, kRunLimitMs);
    Check(ended);

    const std::string& log = window.catalogue.LogText();
    if (log.find("Update Complete!") != std::string::npos) {
      const std::uint8_t bytesPerAddress = hid->device().bytesPerAddress;
      Check(bytesPerAddress == 1 || bytesPerAddress == 2);
      Check(unit.written() == ExpectedMemory(bytesPerAddress));
    }
    window.SetHidPath(nullptr);
  }
  bus.RemoveDeviceAt(clock.NowMs(), kHidNode);
  loop.RunFor(1);
  return 0;
}
