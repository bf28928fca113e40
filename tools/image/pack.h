#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::image_tool {

enum ExitCode : int { kExitOk = 0, kExitInvalid = 1, kExitUsage = 2 };

// The character stored after every scrambled line, before its line end. The updater never
// looks at it; it must only not be a line end (a CR there would merge with the LF).
inline constexpr char kLineExtraCharacter = '~';

// Labels of the header lines; the text lines' labels have the lengths the reader skips.
inline constexpr std::string_view kNameLabel = "Processor: ";        // 11
inline constexpr std::string_view kRebootLabel = "Reboot Cmd: ";     // 12
inline constexpr std::string_view kProbeLabel = "Probe Query: ";     // 13
inline constexpr std::string_view kErrorLabel = "Error Response: ";  // 16
inline constexpr std::string_view kEnableLabel = "Enable:   ";       // 10

struct PackOptions {
  std::string outputPath;
  std::string inputPath;  // empty: none
  std::uint32_t protocol = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t startAddress = 0;
  std::uint32_t endAddress = 0;
  std::uint32_t endCode = 0xD0A;
  std::string name, reboot, probe, errorReply, enable;
};

// What follows the header for a protocol.
enum class BodyKind { kNone, kCommandList, kHexRecords };
BodyKind BodyKindOf(std::uint32_t protocol);

// The ten plain header lines. False with a message for a value the updater could not read
// back: a number too wide for its field, a text over 19 characters or with a byte outside
// printable ASCII (a carriage return in the reboot command is written as backslash, r).
bool BuildHeaderLines(const PackOptions& options, std::vector<std::string>& lines,
                      std::string& error);

// The 485 body from a text of command bodies, one a line (blank lines skipped): "N=<count>"
// and the bodies.
bool BuildCommandList(std::string_view text, std::vector<std::string>& lines, std::string& error);

// Writes the plain lines scrambled, each with its extra character and CR LF. False when a
// line would not fit the reader's buffer for its place or holds a byte outside printable
// ASCII; nothing is left behind then.
bool WriteImageFile(const std::string& path, const std::vector<std::string>& plainLines,
                    std::string& error);

// The whole pack command; messages go to `err`.
int Pack(const PackOptions& options, std::ostream& err);

}  // namespace tervane::image_tool
