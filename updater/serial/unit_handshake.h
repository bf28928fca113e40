#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "updater/serial/serial_port.h"

namespace tervane {

class SerialLink;
struct ImageHeader;

// Command lines to a unit's application: ':' + two-character unit address + body + two
// checksum characters, then the header's line ending.
inline constexpr std::size_t kMaxCommandText = 50;
inline constexpr std::size_t kMaxCommandReply = 100;
inline constexpr int kCommandSendAttempts = 5;
inline constexpr std::uint32_t kCommandSendLimitMs = 200;  // per attempt
inline constexpr std::uint32_t kCommandReplyPauseMs = 20;
inline constexpr std::uint32_t kCommandReplyWindowMs = 500;

// Two uppercase hexadecimal digits: the two's complement of the sum of `text`'s characters.
std::string CommandLineChecksum(std::string_view text);

enum AddressMode { kAddressInsert, kAddressReplace };

// Rewrites `command` for the unit `address`. Insert: body B becomes ':' + address + B +
// checksum. Replace: a complete line gets the address in characters 1 and 2 and a new checksum
// over the new text. 0 (nothing changed) for a line too short to hold an address and checksum.
int AddressCommand(std::string& command, AddressMode mode, const char (&address)[2]);

// Sends `command` (with `lineEnding`, "\r" or "\r\n") one character a write, and collects the
// reply up to its line end within 500 ms, leading NULs removed, at most 100 characters. 1 when
// the line went out (the reply may be empty), 0 when five attempts to send it failed, and also
// when the command is longer than 50 characters: such a line would reach the unit cut off.
int SendCommandLine(CSerialPort& port, platform::Clock& clock, const std::string& lineEnding,
                    std::string_view command, std::string& reply);
// The same on the link's port, with the image header's line ending.
int SendCommandLine(SerialLink& link, std::string_view command, std::string& reply);

// Outcomes of ProbeSelectedPort.
enum ProbeOutcome {
  kProbeNoPort = 1,      // no port chosen yet; nothing touched
  kProbeCannotOpen = 2,  // open or set-up failed; port closed
  kProbeNoReply = 3,     // probe sent, silence, not a protocol that stays silent; closed
  kProbeNotSent = 4,     // five send attempts failed; port closed
  kProbeConnected = 5,   // a reply came, or silence from an 851/1310 unit; port open
};

// Opens and sets up the chosen COM port and sends the probe command.
int ProbeSelectedPort(SerialLink& link);

// ProbeSelectedPort without the probe command, for a unit that runs its bootloader already
// (the application's command would only be noise to it): kProbeNoPort, kProbeCannotOpen, or
// kProbeConnected with the port open, set up and purged.
int OpenSelectedPort(SerialLink& link);

// Step 1: a reply to the probe command that can give the unit address.
bool AcceptProbeReply(const std::string& reply, const ImageHeader& header);
// Steps 2 and 3: the unit took the enable (or reboot) command. An empty reply is no answer.
bool AcceptEnableReply(const std::string& reply, const ImageHeader& header);

// Step 1: learns the unit address from an accepted probe reply, and when it differs from the
// one inside the reboot command re-addresses that command, and the enable command when it
// carries a password ("PWD=" or "ZPW="). 1 when an address was learned.
int ApplyUnitAddress(SerialLink& link, const std::string& reply);

// Protocol 485: one command body of the image, addressed and sent after a 200 ms pause (at the
// fast pace without it).
enum UploadLineOutcome {
  kUploadLineTaken = 1,    // the unit answered "Rxd"
  kUploadLineRefused = 2,  // another answer, none, or the line could not be sent: code 46
  kUploadLineBusy = 3,     // "Busy" to every try: the line was not stored, code 46
};
inline constexpr std::uint32_t kUploadPauseMs = 200;
inline constexpr int kUploadTries = 3;
int SendUploadLine(SerialLink& link, std::string body);

// Upload progress after a tick: (total - remaining) * 100 / total, 97 to 99 shown as 97.
int UploadProgress(int total, int remaining);

}  // namespace tervane
