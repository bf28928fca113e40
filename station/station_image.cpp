/*
 * Turns the image argument into a filled StationImage, or into a one-line reason for refusing it.
 * ReadStationImage settles the path first, then has the image tool check the file, reads the
 * header with the updater's own reader, and hashes the bytes last. Each step runs only if the one
 * before it succeeded, and path and file are set before the checks, so the caller may use the
 * image only after true.
 */
#include "station/station_image.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/image/inspect.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_view.h"

namespace tervane::station {
namespace {

// Lets the updater's reader run with nobody at a dialog: log text is dropped and a message box is
// answered OK at once.
class SilentView : public MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return kIdOk; }
};

std::string Hex(std::uint32_t value) {
  // Four digits are a minimum, not a limit: 0x1F gives "0x001F", and a full 32-bit value takes 11
  // bytes with its terminator, which fits.
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Bytes of a header text read as Latin-1, in UTF-8.
std::string Latin1(const std::string& text) {
  std::string shown;
  for (const char ch : text) {
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative
    // and be shown as '?'.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      shown += '?';
    } else if (c < 0x80) {
      shown += ch;
    } else {
      // Two UTF-8 bytes carry the upper two and lower six bits: 0xE9 becomes 0xC3 0xA9.
      shown += static_cast<char>(0xC0 | (c >> 6));
      shown += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return shown;
}

}  // namespace

bool FileSha256(const std::string& path, std::string& hex) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                         EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  char buffer[65536];
  // The last, short block makes read() fail but still leaves a count: 100000 bytes arrive as 65536
  // and then 34464. Without the gcount() test that tail would be left out of the hash.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(in.gcount())) != 1) {
      return false;
    }
  }
  if (in.bad()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
  static constexpr char kDigits[] = "0123456789abcdef";
  // Cleared only once the digest is complete, so a failed call leaves the caller's string as it
  // was.
  hex.clear();
  for (unsigned i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return true;
}

bool HasBootloaderRetry(int protocol) {
  return protocol == kProtocolFramed851 || protocol == kProtocolFramed1310 ||
         protocol == kProtocolFramed8512 || protocol == kProtocolRawRows;
}

bool ReadStationImage(const std::string& argument, StationImage& image, std::string& error) {
  // The updater's own rule for the file's name.
  std::string named = argument;
  if (named.find(".eec") == std::string::npos) named += ".eec";
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(named, failed);
  if (failed || !std::filesystem::is_regular_file(absolute, failed)) {
    error = "the image " + named + " cannot be opened";
    return false;
  }
  image.path = absolute.string();
  image.file = absolute.filename().string();

  std::ostringstream out, err;
  if (image_tool::Info(image.path, out, err) != 0) {
    // An empty error stream with a nonzero result falls back to the tool's normal output as the
    // reason.
    std::string reason = err.str();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    const std::string prefix = "tervane-image: ";
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    if (reason.empty()) reason = image.path + ": bad record checksums (" + out.str() + ")";
    error = "the image is refused: " + reason;
    return false;
  }

  SilentView view;
  MessageCatalogue catalogue(view);
  FirmwareImage reader(catalogue);
  if (!reader.Open(image.path) || !reader.ReadImageHeader()) {
    error = "the image is refused: " + image.path + ": the header does not read";
    return false;
  }
  const ImageHeader& header = reader.header();
  switch (header.BootLoaderProtocol) {
    case kProtocolNvm100:
    case kProtocolNvm150:
    case kProtocolEthernet:
    case kProtocolCommandList:
    case kProtocolFramed851:
    case kProtocolRawRows:
    case kProtocolFramed1310:
    case kProtocolFramed8512:
    case kProtocolHid:
      break;
    // A newly supported protocol must be added to the cases above, or its images are refused here.
    default:
      error = "the image is refused: " + image.path + ": protocol " +
              std::to_string(header.BootLoaderProtocol) + " is no bootloader protocol";
      return false;
  }
  image.protocol = header.BootLoaderProtocol;
  image.deviceId = header.deviceId;
  image.name = Latin1(header.name);
  image.startAddress = Hex(header.startAddress);
  image.endAddress = Hex(header.endAddress);
  if (!FileSha256(image.path, image.sha256)) {
    error = "the image " + image.path + " cannot be read whole";
    return false;
  }
  return true;
}

}  // namespace tervane::station
