#include "updater/serial/unit_handshake.h"

#include <cstdio>

#include "updater/core/firmware_image.h"
#include "updater/serial/serial_link.h"

namespace tervane {

std::string CommandLineChecksum(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return digits;
}

int AddressCommand(std::string& command, AddressMode mode, const char (&address)[2]) {
  if (mode == kAddressInsert) {
    command = std::string(":") + address[0] + address[1] + command;
    command += CommandLineChecksum(std::string_view(command).substr(1));
    return 1;
  }
  // Colon, two address characters and two checksum characters at the least.
  if (command.size() < 5) return 0;
  command[1] = address[0];
  command[2] = address[1];
  const std::size_t checksumAt = command.size() - 2;
  command.replace(checksumAt, 2,
                  CommandLineChecksum(std::string_view(command).substr(1, checksumAt - 1)));
  return 1;
}

namespace {

bool EndsWithCrLf(const std::string& lineEnding) {
  return lineEnding == "\r\n";
}

// One try at writing the line. A character the driver kept back, like a failed write, spoils
// the line: the unit would get it with a gap.
bool SendLineOnce(CSerialPort& port, platform::Clock& clock, const std::string& line) {
  const std::uint64_t start = clock.NowMs();
  for (char c : line) {
    if (!port.WriteByte(static_cast<std::uint8_t>(c)) || port.BytesWritten() != 1) return false;
    if (clock.NowMs() - start >= kCommandSendLimitMs) return false;
  }
  return true;
}

}  // namespace

int SendCommandLine(CSerialPort& port, platform::Clock& clock, const std::string& lineEnding,
                    std::string_view command, std::string& reply) {
  reply.clear();
  if (command.size() > kMaxCommandText) return 0;
  std::string line(command);
  line += '\r';
  const bool crLf = EndsWithCrLf(lineEnding);
  if (crLf) line += '\n';

  bool sent = false;
  for (int attempt = 0; attempt < kCommandSendAttempts && !sent; ++attempt) {
    sent = SendLineOnce(port, clock, line);
  }
  if (!sent) return 0;

  clock.Sleep(kCommandReplyPauseMs);
  const std::uint64_t start = clock.NowMs();
  for (;;) {
    const std::uint64_t elapsed = clock.NowMs() - start;
    if (elapsed >= kCommandReplyWindowMs) break;
    std::uint8_t c = 0;
    std::uint32_t got = 0;
    if (!port.ReadWithTimeout(&c, 1, got,
                              static_cast<std::uint32_t>(kCommandReplyWindowMs - elapsed))) {
      break;
    }
    if (reply.size() < kMaxCommandReply) reply.push_back(static_cast<char>(c));
    if (c == '\n' || (c == '\r' && !crLf)) break;
  }
  // Some units send NULs while their line driver wakes up.
  const std::size_t first = reply.find_first_not_of('\0');
  reply.erase(0, first == std::string::npos ? reply.size() : first);
  return 1;
}

int SendCommandLine(SerialLink& link, std::string_view command, std::string& reply) {
  return SendCommandLine(link.Port(), link.clock(), link.Image().header().commandLineEnding,
                         command, reply);
}

int OpenSelectedPort(SerialLink& link) {
  const std::int32_t number = link.ChosenPort();
  if (number == -1) return kProbeNoPort;

  CSerialPort& port = link.Port();
  if (!port.OpenPort("COM" + std::to_string(number)) || !port.ConfigureLink() ||
      !port.SetLinkTimeouts()) {
    // A failed time-out read leaves the port open; outcome 2 means closed whatever failed.
    port.ClosePort();
    return kProbeCannotOpen;
  }
  port.Purge(platform::kPurgeAll);
  return kProbeConnected;
}

int ProbeSelectedPort(SerialLink& link) {
  if (const int opened = OpenSelectedPort(link); opened != kProbeConnected) return opened;
  CSerialPort& port = link.Port();

  const ImageHeader& header = link.Image().header();
  std::string reply;
  if (!SendCommandLine(link, header.probeCommand, reply)) {
    port.ClosePort();
    return kProbeNotSent;
  }
  if (!reply.empty()) return kProbeConnected;
  // These bootloaders may already be running: their unit stays silent to the application's
  // probe, and the operator is asked later.
  if (header.BootLoaderProtocol == kProtocolFramed851 ||
      header.BootLoaderProtocol == kProtocolFramed1310) {
    return kProbeConnected;
  }
  port.ClosePort();
  return kProbeNoReply;
}

bool AcceptProbeReply(const std::string& reply, const ImageHeader& header) {
  if (!reply.starts_with(":00") || reply.size() < 8) return false;
  // An image without an error text has nothing to look for.
  return header.errorReply.empty() || reply.find(header.errorReply) == std::string::npos;
}

bool AcceptEnableReply(const std::string& reply, const ImageHeader& header) {
  if (reply.empty()) return false;
  const char errorChar = header.errorReply.empty() ? '\0' : header.errorReply[0];
  return (reply.size() >= 8 && reply[7] != errorChar) ||
         (reply.size() <= 5 && reply[0] != errorChar);
}

namespace {

char CharAt(const std::string& text, std::size_t index) {
  return index < text.size() ? text[index] : '\0';
}

}  // namespace

int ApplyUnitAddress(SerialLink& link, const std::string& reply) {
  ImageHeader& header = link.Image().header();
  // Characters 7 and 8 are the address; a reply that ends before them has none to give.
  if (!AcceptProbeReply(reply, header) || reply.size() < 9) return 0;
  link.Address()[0] = reply[7];
  link.Address()[1] = reply[8];
  if (CharAt(header.rebootCommand, 7) != reply[7] || CharAt(header.rebootCommand, 8) != reply[8]) {
    AddressCommand(header.rebootCommand, kAddressReplace, link.Address());
    if (header.enableCommand.find("PWD=") != std::string::npos ||
        header.enableCommand.find("ZPW=") != std::string::npos) {
      AddressCommand(header.enableCommand, kAddressReplace, link.Address());
    }
  }
  return 1;
}

int SendUploadLine(SerialLink& link, std::string body) {
  AddressCommand(body, kAddressInsert, link.Address());
  // The pause before a line only spaces the lines out; at the fast pace the answer to the line
  // before is enough. The pause after "Busy" is the time the unit asked for and stays.
  if (!link.FastPace()) link.clock().Sleep(kUploadPauseMs);
  for (int attempt = 1;; ++attempt) {
    // Whatever came in before this sending answers an earlier one (a late or repeated reply):
    // read as this one's, it could confirm a line the unit never stored.
    link.Port().Purge(platform::kPurgeRxClear);
    std::string reply;
    SendCommandLine(link, body, reply);
    if (reply.find("Rxd") != std::string::npos) return kUploadLineTaken;
    if (reply.find("Busy") == std::string::npos) return kUploadLineRefused;
    // Skipping a line the unit never stored would leave a hole in its memory.
    if (attempt == kUploadTries) return kUploadLineBusy;
    link.clock().Sleep(kUploadPauseMs);
  }
}

int UploadProgress(int total, int remaining) {
  if (total <= 0) return 100;
  const long progress = static_cast<long>(total - remaining) * 100 / total;
  return progress >= 97 && progress <= 99 ? 97 : static_cast<int>(progress);
}

}  // namespace tervane
