#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "tests/updater/serial/support/scripted_serial.h"
#include "tests/support/image_files.h"
#include "tests/support/scripted_window_view.h"
#include "tests/support/temp_folder.h"
#include "updater/serial/frame_codec.h"
#include "updater/window/update_window.h"

namespace tervane::test {

// A port dialog that is never shown: the protocol code runs after the port is chosen.
class IdlePortDialogView final : public ComPortDialogView {
 public:
  int ItemCount() override { return 0; }
  void InsertItem(int, const std::string&, const std::string&) override {}
  void DeleteItem(int) override {}
  int CurrentSelection() override { return -1; }
  void ClearEditText() override {}
  void AddSystemMenuEntry(const std::string&, unsigned) override {}
  bool IsEscapeKeyDown() override { return false; }
  int RunModal() override { return 0; }
  void EndModal(int) override {}
};

// Consecutive data records of `bytes` from `address`, `size` bytes each.
std::vector<std::string> DataRecords(unsigned address, const std::vector<std::uint8_t>& bytes,
                                     std::size_t size = 16);
// Distinct test bytes: byte i is a mix of i and `seed`, control values included.
std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed = 0);

struct ImageSpec {
  int protocol = 1310;
  int deviceId = 674;  // 1310: write block 64, erase block 64
  unsigned start = 0x800;
  unsigned end = 0x7FFF;
  std::string reboot = ":01RBT=01C9";
  std::string probe = ":01VER";
  std::string errorReply = "?ERR";
  std::string enable = ":01ENABLE";
  bool crLf = true;
};

// An update window on a scripted COM3, in virtual time.
struct ProtocolFixture {
  ProtocolFixture();

  // Writes the image (header of `imageSpec`, then `records` and an end record) and reads its
  // header into the window, as the sequencer has done before the phases run.
  void UseImage(const ImageSpec& imageSpec, const std::vector<std::string>& records,
                bool endRecord = true);
  // Sets the header fields directly, for exchanges that need no file.
  void UseHeader(const ImageSpec& imageSpec);
  // Opens and sets up COM3 as a successful probe leaves it.
  void OpenPort();

  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  ScriptedPorts ports{clock};
  ScriptedLine& line;
  ScriptedWindowView view;
  IdlePortDialogView dialogView;
  CNvFirmwareUpdaterDlg window{view, dialogView, loop, ports};
  TempFolder folder;
};

// A framed bootloader with a flash memory (0xFF where nothing was written), answering on a
// scripted line: erase, write and read requests are carried out and acknowledged.
class MiniBootloader {
 public:
  MiniBootloader(ScriptedLine& line, std::uint16_t protocol);

  struct Request {
    std::vector<std::uint8_t> body;  // unescaped, without STX, check bytes and ETX
    std::vector<std::uint8_t> wire;  // as sent
  };
  std::vector<Request> requests;
  std::map<std::uint32_t, std::uint8_t> flash;
  // Erase requests as (address, count).
  std::vector<std::pair<std::uint32_t, unsigned>> erases;
  int silentReplies = 0;  // the next n requests get no reply
  // Reads return this byte changed.
  std::optional<std::uint32_t> corruptAt;
  // Reads return at most this many bytes.
  std::optional<unsigned> readLimit;

  std::uint8_t At(std::uint32_t address) const {
    auto it = flash.find(address);
    return it == flash.end() ? 0xFF : it->second;
  }

 private:
  void Handle(std::span<const std::uint8_t> wire);

  ScriptedLine& line_;
  std::uint16_t protocol_;
};

}  // namespace tervane::test
