/*
 * Reads a firmware image through the updater's own FirmwareImage class and reports what it finds
 * for the command line tool. Info prints the header and then walks the body, whose form depends on
 * the protocol in that header, so the header has to be read first. Unpack instead copies plain
 * lines from the first to the last without interpreting them. Both send results to `out` and
 * problems to `err`, and what was printed before a failure stays printed.
 */
#include "tools/image/inspect.h"

#include <cstdio>
#include <ostream>

#include "tools/image/pack.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"

namespace tervane::image_tool {
namespace {

// The header reader's boxes become warnings on the error stream, answered with OK.
class WarningView : public MessageView {
 public:
  // Only a reference is kept, so the stream has to outlive the view.
  explicit WarningView(std::ostream& err) : err_(err) {}
  // Log text is discarded; only message boxes reach the error stream.
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned) override {
    err_ << "tervane-image: " << title << ": " << text << '\n';
    return kIdOk;
  }

 private:
  std::ostream& err_;
};

// `width` is a minimum: at width 4, 0x800 shows as 0x0800 and 0x1F000 keeps its five digits. The
// buffer holds "0x", eight digits and the terminator.
std::string Hex(std::uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", width, value);
  return text;
}

}  // namespace

std::string ShowText(const std::string& text) {
  std::string shown;
  for (char ch : text) {
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass the
    // control character test below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      shown += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else if (c < 0x80) {
      shown.push_back(ch);
    } else {
      // Two-byte UTF-8 for 0x80 to 0xFF: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      shown.push_back(static_cast<char>(0xC0 | (c >> 6)));
      shown.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return shown;
}

int Info(const std::string& path, std::ostream& out, std::ostream& err) {
  WarningView view(err);
  MessageCatalogue catalogue(view);
  FirmwareImage image(catalogue);
  if (!image.Open(path)) {
    err << "tervane-image: cannot open " << path << '\n';
    return kExitInvalid;
  }
  if (!image.ReadImageHeader()) {
    err << "tervane-image: " << path << ": not a firmware image (the header does not read)\n";
    return kExitInvalid;
  }
  const ImageHeader& header = image.header();
  // The header is printed before the body is checked, so it appears even when the exit status
  // turns out to be kExitInvalid.
  out << "start: " << Hex(header.startAddress, 4) << '\n'
      << "end: " << Hex(header.endAddress, 4) << '\n'
      << "device-id: " << header.deviceId << '\n'
      << "name: " << ShowText(header.name) << '\n'
      << "reboot: " << ShowText(header.rebootCommand) << '\n'
      << "probe: " << ShowText(header.probeCommand) << '\n'
      << "error-reply: " << ShowText(header.errorReply) << '\n'
      << "enable: " << ShowText(header.enableCommand) << '\n'
      << "end-code: " << Hex(header.commandEndCode, 1) << '\n'
      << "protocol: " << header.BootLoaderProtocol << '\n'
      << "write-block: " << header.writeBlockSize << '\n'
      << "erase-block: " << header.eraseBlockSize << '\n';

  if (header.BootLoaderProtocol == kProtocolCommandList) {
    int count = 0;
    switch (image.ReadCommandCount(count)) {
      case FirmwareImage::CountResult::kOk:
        break;
      case FirmwareImage::CountResult::kReadFailed:
        err << "tervane-image: " << path << ": the command count line does not read\n";
        return kExitInvalid;
      case FirmwareImage::CountResult::kNoCount:
        err << "tervane-image: " << path << ": no \"N=\" command count after the header\n";
        return kExitInvalid;
    }
    out << "commands: " << count << '\n';
    std::string body;
    // The bodies are read only to prove that the list is as long as its count says; their text is
    // not shown. On failure `i` equals the number that did read.
    for (int i = 0; i < count; ++i) {
      if (!image.ReadCommandBody(body)) {
        err << "tervane-image: " << path << ": only " << i << " of " << count
            << " command lines read\n";
        return kExitInvalid;
      }
    }
    return kExitOk;
  }

  long records = 0;
  long bad = 0;
  for (;;) {
    const FirmwareImage::RecordCheck check = image.CheckNextRecord();
    if (check == FirmwareImage::RecordCheck::kEnd) break;
    ++records;
    // A bad record does not end the walk, so `records` includes the bad ones: 100 records with 2
    // bad print "records: 100" and "checksums: 2 bad".
    if (check == FirmwareImage::RecordCheck::kBad) ++bad;
  }
  out << "records: " << records << '\n';
  if (bad == 0) {
    out << "checksums: ok\n";
    return kExitOk;
  }
  out << "checksums: " << bad << " bad\n";
  return kExitInvalid;
}

int Unpack(const std::string& path, std::ostream& out, std::ostream& err) {
  WarningView view(err);
  MessageCatalogue catalogue(view);
  FirmwareImage image(catalogue);
  if (!image.Open(path)) {
    err << "tervane-image: cannot open " << path << '\n';
    return kExitInvalid;
  }
  std::string line;
  for (std::size_t i = 0;; ++i) {
    // The buffer argument is chosen from the zero-based line index, so `i` has to advance once for
    // each line read. The message counts from 1.
    switch (image.ReadPlainLine(LineBufferOf(i), line)) {
      case FirmwareImage::LineResult::kEnd:
        return kExitOk;
      case FirmwareImage::LineResult::kTooLong:
        err << "tervane-image: " << path << ": line " << i + 1
            << " is longer than the updater reads\n";
        return kExitInvalid;
      case FirmwareImage::LineResult::kLine:
        out << line << '\n';
        break;
    }
  }
}

}  // namespace tervane::image_tool
