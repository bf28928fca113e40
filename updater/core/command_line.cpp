/*
 * Turns argv into one start-up decision without opening a window. ParseCommandLine sends each
 * argument either to the option handling or to CCustomCommandLineInfo, which sorts ports, the
 * usage request and file names. Both sides collect errors instead of stopping, and the outcome is
 * chosen after the loop. The order there sets the priority: a bad option first, then a lone
 * question mark, then an unusable file name, then the hand-over to the window.
 */
#include "updater/core/command_line.h"

#include <climits>
#include <optional>

#include "updater/core/firmware_image.h"

namespace tervane {

const char* const kUsageText =
    "  Command Line Options: \n\r"
    " 1) COMx where x is the Serial Port number from 1~255\n\r"
    " 2) filename.eec ...user selected file name. \n\r"
    "     --use quotes if there are spaces in the filename\n\r"
    "     --filename cannot contain COM\n\r"
    " 3) order of command line options is not required.\n\r"
    " 4) Use spaces to seperate command line options\n\r"
    " 5) example: COM28 \"My File Name.eec\"";

const char* const kUsageTitle = "TervaneUpdate";

const char* const kCommandLineErrorTitle = "Error";

namespace {

constexpr std::string_view kImageExtension = ".eec";

bool IsScanfSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The number "%d" reads from `text`: leading white space skipped, an optional sign, then at
// least one decimal digit; anything after the digits is ignored. A number outside int has no
// defined value in scanf, so it counts as not read and the earlier port stays.
std::optional<int> ScanDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsScanfSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  long long value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits past an overflow are still consumed but no longer added, which keeps `value` itself
    // from overflowing. One more than INT_MAX is let through here because -2147483648 is a valid
    // int; without the sign, the range check below refuses it.
    if (!overflow) {
      value = value * 10 + (text[i] - '0');
      if (value > static_cast<long long>(INT_MAX) + 1) overflow = true;
    }
  }
  if (i == firstDigit) return std::nullopt;
  if (negative) value = -value;
  if (overflow || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// Each character is counted at its first byte, and the continuation bytes which that byte
// announces are skipped. C3 A9 counts one, F0 9F 98 80 counts two, and a lone 80 counts one.
std::size_t FileNameFieldLength(std::string_view text) {
  std::size_t units = 0;
  std::size_t pendingContinuations = 0;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) == 0x80 && pendingContinuations > 0) {
      --pendingContinuations;
      continue;
    }
    pendingContinuations = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

void CCustomCommandLineInfo::ParseArgument(std::string_view argument) {
  // Found anywhere, the extension marks a file name: COM3.eec is a file, not port 3, and a.eec.bak
  // gets nothing appended.
  const bool mentionsImage = argument.find(kImageExtension) != std::string_view::npos;
  if (argument.starts_with("COM") && !mentionsImage) {
    if (const std::optional<int> port = ScanDecimal(argument.substr(3))) portNumber = *port;
    return;
  }
  if (argument == "?") {
    usageRequested = true;
    return;
  }
  std::string name(argument);
  if (!mentionsImage) name += kImageExtension;
  // Measured after the extension is added, with one place kept for the terminator: a bare name of
  // 255 characters becomes 259 and fits, 256 becomes 260 and is refused.
  if (FileNameFieldLength(name) >= kMaxFileNameChars) {
    if (fileNameError.empty()) {
      fileNameError = "The image file name is too long (" + std::to_string(kMaxFileNameChars - 1) +
                      " characters at most):\r\n" + name;
    }
    return;
  }
  fileName = std::move(name);
  fileNameMissing = false;
}

// True means the option was recognised, not that it was usable, so the caller must look at `error`
// as well. A separate value is taken as it stands: "--log --fast" names a log file called --fast.
bool TakeLogOption(int argc, const char* const argv[], int& i, std::string& file,
                   std::string& error) {
  const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
  constexpr std::string_view kOption = "--log";
  if (argument == kOption) {
    if (i + 1 >= argc || argv[i + 1] == nullptr) {
      error = "--log needs a file name";
      return true;
    }
    file = argv[++i];
  } else if (argument.starts_with("--log=")) {
    file = std::string(argument.substr(kOption.size() + 1));
  } else {
    return false;
  }
  if (file.empty()) error = "--log needs a file name";
  return true;
}

UpdaterLaunch ParseCommandLine(int argc, const char* const argv[]) {
  CCustomCommandLineInfo info;
  UpdaterLaunch launch;
  std::string optionError;
  int updaterArguments = 0;
  std::string_view lastArgument;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (!optionsEnded && argument.starts_with("--")) {
      std::string error;
      if (argument == "--") {
        optionsEnded = true;
      } else if (TakeLogOption(argc, argv, i, launch.logFile, error)) {
        // The first complaint is kept; `error` is empty when the option was good.
        if (optionError.empty()) optionError = error;
      } else if (argument == "--fast") {
        launch.fast = true;
      } else if (argument == "--bootloader") {
        launch.bootloader = true;
      } else if (optionError.empty()) {
        optionError = "Unknown option " + std::string(argument) +
                      "\r\n(a file name that begins with -- goes after a lone --)";
      }
      continue;
    }
    info.ParseArgument(argument);
    ++updaterArguments;
    lastArgument = argument;
  }

  if (!optionError.empty()) {
    launch.errorMessage = optionError;
    return launch;
  }
  // A question mark beside other arguments shows no usage box; the others take effect as usual.
  if (info.usageRequested && updaterArguments == 1 && lastArgument == "?") {
    launch.showUsage = true;
    return launch;
  }
  if (!info.fileNameError.empty()) {
    launch.errorMessage = info.fileNameError;
    return launch;
  }
  // Options alone leave handOver false. A port without a file name sets it, with imageFileName
  // empty and fileNameMode left at kFileNameDefault.
  if (updaterArguments > 0) {
    launch.handOver = true;
    launch.chosenPort = info.portNumber;
    launch.commandLinePort = true;
    launch.commandLineFile = true;
    launch.imageFileName = info.fileName;
  }
  launch.fileNameMode = info.fileNameMissing ? kFileNameDefault : kFileNameCommandLine;
  return launch;
}

// The protocol comes from the image, not from the command line, so ParseCommandLine cannot make
// this check itself.
std::string BootloaderOptionRefusal(std::uint16_t protocol) {
  switch (protocol) {
    case kProtocolCommandList:
      return "--bootloader cannot be used with this image (protocol 485): its upload goes to the "
             "unit's application, which has no bootloader to start in.\r\nRun the update "
             "again without --bootloader.";
    case kProtocolNvm100:
    case kProtocolNvm150:
      return "--bootloader cannot be used with this image (protocol " + std::to_string(protocol) +
             "): the control pod's loader is its application, which has no bootloader to start "
             "in.\r\nRun the update again without --bootloader.";
    default:
      return "";
  }
}

int ShowUsageBox(MessageView& view) {
  return view.ShowMessageBox(kUsageText, kUsageTitle, kMbIconInformation);
}

}  // namespace tervane
