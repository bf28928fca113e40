// The 485 command list: the bytes are two unit address characters, one line taken as the
// image's reboot command, and then the command file that `tervane-image pack` reads (one
// command body a line). `Pack` (the tool's own entry point) writes the 485 image; when it
// accepts the input, the updater reads it back as the upload does (`ReadCommandCount`,
// `ReadCommandBody`) and rewrites each body (`AddressCommand`, insert) and the reboot command
// (`AddressCommand`, replace) for the unit's address, with `CommandLineChecksum`.
//
// An image the packer accepted reads back with its count and every body unchanged, and every
// line addressed from it fits a command line and carries a checksum that holds.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/scratch_file.h"
#include "fuzz/support/silent_views.h"
#include "tools/image/pack.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/serial/unit_handshake.h"

namespace {

// The bodies the packer takes from the command file: its lines without CR, blank ones skipped.
std::vector<std::string_view> Bodies(std::string_view text) {
  std::vector<std::string_view> bodies;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) bodies.push_back(line);
  }
  return bodies;
}

// The line's checksum characters are the two's complement of the sum of the characters
// between the colon and them.
bool ChecksumHolds(const std::string& line) {
  if (line.size() < 3 || line[0] != ':') return false;
  const std::string checksum = line.substr(line.size() - 2);
  return checksum ==
         tervane::CommandLineChecksum(std::string_view(line).substr(1, line.size() - 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervane::fuzz::FuzzInputFile input;
  static tervane::fuzz::ScratchFile image("image");
  static tervane::fuzz::SilentMessageView view;
  static tervane::MessageCatalogue catalogue(view);

  tervane::fuzz::FuzzBytes bytes(data, size);
  const char address[2] = {static_cast<char>(bytes.Byte()), static_cast<char>(bytes.Byte())};
  const std::span<const std::uint8_t> rest = bytes.Rest();
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const std::size_t lineEnd = text.find('\n');
  const std::string reboot(text.substr(0, lineEnd));
  text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);

  tervane::image_tool::PackOptions options;
  options.inputPath =
      input.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  options.outputPath = image.path();
  options.protocol = tervane::kProtocolCommandList;
  options.deviceId = 485;
  options.name = "Quelar";
  options.reboot = reboot;
  options.probe = "?V";
  options.errorReply = "ERR";
  options.enable = ":01PWD=1234";
  std::ostringstream err;
  if (tervane::image_tool::Pack(options, err) != tervane::image_tool::kExitOk) return 0;

  tervane::FirmwareImage firmware(catalogue);
  if (!firmware.Open(options.outputPath) || !firmware.ReadImageHeader()) std::abort();
  const std::vector<std::string_view> bodies = Bodies(text);
  int count = -1;
  if (firmware.ReadCommandCount(count) != tervane::FirmwareImage::CountResult::kOk ||
      count != static_cast<int>(bodies.size())) {
    std::abort();
  }
  std::string body;
  for (const std::string_view expected : bodies) {
    if (!firmware.ReadCommandBody(body) || body != expected) std::abort();
    if (tervane::AddressCommand(body, tervane::kAddressInsert, address) != 1) std::abort();
    if (body.size() > tervane::kMaxCommandText || !ChecksumHolds(body) ||
        body.compare(1, 2, address, 2) != 0 || body.compare(3, expected.size(), expected) != 0) {
      std::abort();
    }
  }
  if (firmware.ReadCommandBody(body)) std::abort();  // nothing after the last body

  // The reboot command is a whole line already: it gets the unit's address and a new checksum.
  std::string command = firmware.header().rebootCommand;
  const std::string before = command;
  const int changed = tervane::AddressCommand(command, tervane::kAddressReplace, address);
  if (changed == 0) {
    if (command != before || before.size() >= 5) std::abort();
  } else if (command.size() != before.size() || command.compare(1, 2, address, 2) != 0 ||
             (before[0] == ':' && !ChecksumHolds(command))) {
    std::abort();
  }
  return 0;
}
