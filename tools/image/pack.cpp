/*
 * Turns pack options and an input file, where the protocol needs one, into an image file of
 * scrambled text lines. Pack drives the steps: it builds the header lines, picks the kind of body
 * from the protocol, reads and converts the input, appends the result and hands all plain lines to
 * WriteImageFile. Scrambling happens only in that last step, so the earlier ones work on plain
 * text. The helpers that can fail return false with a message in `error`, which Pack prefixes and
 * prints.
 */
#include "tools/image/pack.h"

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "tools/image/intel_hex.h"
#include "tools/image/row_records.h"
#include "updater/core/firmware_image.h"
#include "updater/core/scramble.h"
#include "updater/serial/unit_handshake.h"

namespace tervane::image_tool {
namespace {

// A byte of 0x80 or more fails on either kind of char: as a negative number where char is signed,
// as a value above 0x7E where it is not. Empty text passes.
bool IsPrintable(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool CheckText(std::string_view option, std::string_view value, std::string& error) {
  if (value.size() > kHeaderTextMax) {
    error =
        std::string(option) + " is longer than " + std::to_string(kHeaderTextMax) + " characters";
    return false;
  }
  if (!IsPrintable(value)) {
    error = std::string(option) + " holds a character outside printable ASCII";
    return false;
  }
  return true;
}

// The width is a minimum, padded with zeros, and never cuts: 0x80 at width 4 gives 0080, 0xD0A at
// width 1 gives D0A.
std::string Hex(std::uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file is no error: inserting nothing marks `content` as failed, not `in`, so the
  // caller gets empty text.
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  text = content.str();
  return true;
}

}  // namespace

BodyKind BodyKindOf(std::uint32_t protocol) {
  switch (protocol) {
    case kProtocolNvm100:
    case kProtocolNvm150:
    case kProtocolEthernet:
      return BodyKind::kNone;
    case kProtocolCommandList:
      return BodyKind::kCommandList;
    // Protocols not named above, unknown numbers included, take a HEX input.
    default:
      return BodyKind::kHexRecords;
  }
}

bool BuildHeaderLines(const PackOptions& options, std::vector<std::string>& lines,
                      std::string& error) {
  // The reader stores this number in 16 bits, so 65536 would come back as 0.
  if (options.deviceId > 0xFFFF) {
    error = "--device-id must be 0 to 65535";
    return false;
  }
  if (options.protocol > 0xFFFF) {
    error = "--protocol must be 0 to 65535";
    return false;
  }
  if (!CheckText("--name", options.name, error) || !CheckText("--reboot", options.reboot, error) ||
      !CheckText("--probe", options.probe, error) ||
      !CheckText("--error-reply", options.errorReply, error) ||
      !CheckText("--enable", options.enable, error)) {
    return false;
  }
  // The reader takes these lines by position, so their order is part of the format.
  lines = {
      "Offset: " + Hex(options.startAddress, 4),
      "End Address: " + Hex(options.endAddress, 4),
      "DeviceID: " + std::to_string(options.deviceId),
      std::string(kNameLabel) + options.name,
      std::string(kRebootLabel) + options.reboot,
      std::string(kProbeLabel) + options.probe,
      std::string(kErrorLabel) + options.errorReply,
      std::string(kEnableLabel) + options.enable,
      "CommandEndCode: " + Hex(options.endCode, 1),
      "BootLoader Protocol: " + std::to_string(options.protocol),
  };
  return true;
}

// A 485 command body with its address and checksum must fit one command line.
constexpr std::size_t kMaxCommandBody = kMaxCommandText - 5;

bool BuildCommandList(std::string_view text, std::vector<std::string>& lines, std::string& error) {
  std::vector<std::string> bodies;
  // Blank lines are counted too, so that a message gives the line number in the input file.
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Without this, a text with CR LF line ends would fail the printable check below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The updater sends each body as ':' + address + body + checksum, 50 characters at most.
    if (line.size() > kMaxCommandBody) {
      error = "line " + std::to_string(lineNumber) + ": a command longer than " +
              std::to_string(kMaxCommandBody) + " characters";
      return false;
    }
    if (!IsPrintable(line)) {
      error = "line " + std::to_string(lineNumber) + ": a character outside printable ASCII";
      return false;
    }
    bodies.emplace_back(line);
  }
  lines.clear();
  // The count is known only once blank lines are dropped; a text without commands gives N=0.
  lines.push_back("N=" + std::to_string(bodies.size()));
  lines.insert(lines.end(), bodies.begin(), bodies.end());
  return true;
}

bool WriteImageFile(const std::string& path, const std::vector<std::string>& plainLines,
                    std::string& error) {
  // All lines are checked before the file is opened, so a refused line leaves an existing file
  // untouched.
  for (std::size_t i = 0; i < plainLines.size(); ++i) {
    // The CR needs no room, since the reader folds CR LF into one LF: a 50-byte buffer would leave
    // 47 characters.
    const std::size_t limit = LineBufferOf(i) - 3;  // the extra character and LF, the NUL
    if (plainLines[i].size() > limit) {
      error = "line " + std::to_string(i + 1) + " is longer than the " + std::to_string(limit) +
              " characters the updater reads";
      return false;
    }
    if (!IsPrintable(plainLines[i])) {
      error = "line " + std::to_string(i + 1) + " holds a character outside printable ASCII";
      return false;
    }
  }
  std::string content;
  for (const std::string& line : plainLines) {
    content += ScrambleLine(line);
    content += kLineExtraCharacter;
    content += "\r\n";
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot create " + path;
    return false;
  }
  out << content;
  out.close();
  if (!out) {
    std::remove(path.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

int Pack(const PackOptions& options, std::ostream& err) {
  std::string error;
  std::vector<std::string> lines;
  if (!BuildHeaderLines(options, lines, error)) {
    err << "tervane-image: " << error << '\n';
    return kExitInvalid;
  }
  const BodyKind kind = BodyKindOf(options.protocol);
  if (kind != BodyKind::kNone) {
    std::string text;
    if (!ReadWholeFile(options.inputPath, text, error)) {
      err << "tervane-image: " << error << '\n';
      return kExitInvalid;
    }
    std::vector<std::string> body;
    if (kind == BodyKind::kCommandList) {
      if (!BuildCommandList(text, body, error)) {
        err << "tervane-image: " << options.inputPath << ": " << error << '\n';
        return kExitInvalid;
      }
    } else {
      std::vector<IntelHexRecord> records;
      int dropped = 0;
      // The order matters: the row check and the conversion need the parsed records, and the first
      // failure ends the chain with its own message in `error`.
      if (!ParseIntelHex(text, records, error) ||
          (options.protocol == kProtocolRawRows && !CheckRowImageRecords(records, error)) ||
          !ConvertForImage(records, body, dropped, error)) {
        err << "tervane-image: " << options.inputPath << ": " << error << '\n';
        return kExitInvalid;
      }
      // Only a note: packing goes on and the exit status is unaffected.
      if (dropped > 0) {
        err << "tervane-image: note: dropped " << dropped << " start-address record"
            << (dropped == 1 ? "" : "s") << '\n';
      }
    }
    lines.insert(lines.end(), body.begin(), body.end());
  }
  if (!WriteImageFile(options.outputPath, lines, error)) {
    err << "tervane-image: " << error << '\n';
    return kExitInvalid;
  }
  return kExitOk;
}

}  // namespace tervane::image_tool
