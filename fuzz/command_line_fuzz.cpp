// The updater's command line: the bytes, split at NUL bytes, are the arguments after the
// program's name, as `ParseCommandLine` (the window's start-up reading) gets them in argv, and
// as tervane-update's `ReadTerminalCommandLine` gets them (its own options, then the same
// grammar for the rest).
//
// Options begin with "--" and are never a port or a file name: "--log FILE" / "--log=FILE"
// names the service log, "--fast" the fast pace, "--bootloader" a unit already in its
// bootloader, a lone "--" makes the rest the updater's arguments, and any other
// option (or --log without a name) refuses the command line. Among the updater's arguments, a
// lone "?" and nothing else asks for the usage box; a file name too long for the window's
// field refuses the whole command line; otherwise any argument hands over to the window, and a
// file name handed over is the last one given, ends up with ".eec" and fits the field.
//
// tervane-update also takes --help, --version, --yes, --no, --list, --network, --json,
// "--target TAG" / "--target=TAG" and "--hid PORTPATH" / "--hid=PORTPATH" (once, not empty,
// not with --list). A command line it refuses ends with status 2 and a message on
// stderr; one it accepts hands the updater exactly the arguments that are not options (an
// argument beginning with "--" only after a lone "--"), and --list comes with none of them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/terminal/exit_status.h"
#include "frontends/terminal/terminal_run.h"
#include "updater/core/command_line.h"

namespace {

// UTF-16 code units of `text` when it is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF); nullopt otherwise.
std::optional<std::size_t> Utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80                   ? 1
                         : byte >= 0xC2 && byte < 0xE0 ? 2
                         : byte >= 0xE0 && byte < 0xF0 ? 3
                         : byte >= 0xF0 && byte < 0xF5 ? 4
                                                       : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    std::uint32_t code = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3F);
    }
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
      return std::nullopt;
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

bool IsPort(std::string_view argument) {
  return argument.starts_with("COM") && argument.find(".eec") == std::string_view::npos;
}

// The window's start-up reading: TervaneUpdate's ParseCommandLine.
void CheckWindowCommandLine(std::vector<std::string> arguments) {
  arguments[0] = "TervaneUpdate";
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  const tervane::UpdaterLaunch launch = tervane::ParseCommandLine(argc, argv.data());

  // What the arguments ask for, argument by argument.
  std::optional<std::string> lastName;
  std::optional<std::string> logFile;
  bool tooLong = false;
  bool badOption = false;
  bool fast = false;
  bool bootloader = false;
  bool optionsEnded = false;
  std::vector<std::string_view> updaterArguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = arguments[i];
    if (!optionsEnded && argument.starts_with("--")) {
      if (argument == "--") {
        optionsEnded = true;
      } else if (argument == "--log") {
        if (i + 1 < argc && !arguments[i + 1].empty()) {
          logFile = arguments[++i];
        } else {
          badOption = true;
          ++i;
        }
      } else if (argument.starts_with("--log=")) {
        logFile = std::string(argument.substr(6));
        if (logFile->empty()) badOption = true;
      } else if (argument == "--fast") {
        fast = true;
      } else if (argument == "--bootloader") {
        bootloader = true;
      } else {
        badOption = true;
      }
      continue;
    }
    updaterArguments.push_back(argument);
    if (IsPort(argument) || argument == "?") continue;
    std::string name(argument);
    if (name.find(".eec") == std::string::npos) name += ".eec";
    const std::size_t length = tervane::FileNameFieldLength(name);
    // A well-formed name takes exactly its UTF-16 units in the field.
    if (const auto units = Utf16Units(name); units && *units != length) std::abort();
    if (length >= tervane::kMaxFileNameChars)
      tooLong = true;
    else
      lastName = name;
  }

  if (badOption) {
    if (launch.errorMessage.empty() || launch.RunsWindow() || launch.handOver) std::abort();
    return;
  }
  if (launch.logFile != logFile.value_or("") || launch.fast != fast ||
      launch.bootloader != bootloader) {
    std::abort();
  }
  const bool usage = updaterArguments.size() == 1 && updaterArguments[0] == "?";
  if (launch.showUsage != usage) std::abort();
  if (usage) return;
  if (launch.errorMessage.empty() == tooLong) std::abort();
  if (tooLong) {
    if (launch.RunsWindow() || launch.handOver) std::abort();
    return;
  }
  if (!launch.RunsWindow() || launch.handOver != !updaterArguments.empty()) std::abort();
  if (launch.fileNameMode != (lastName ? tervane::kFileNameCommandLine : tervane::kFileNameDefault))
    std::abort();
  if (launch.handOver && launch.imageFileName != lastName.value_or("")) std::abort();
  if (!launch.imageFileName.empty() &&
      (launch.imageFileName.find(".eec") == std::string::npos ||
       tervane::FileNameFieldLength(launch.imageFileName) >= tervane::kMaxFileNameChars)) {
    std::abort();
  }
}

// tervane-update's reading: its own options, then the updater's grammar for what is left.
void CheckTerminalCommandLine(std::vector<std::string> arguments) {
  arguments[0] = "tervane-update";
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  tervane::terminal::TerminalOptions options;
  tervane::UpdaterLaunch launch;
  std::ostringstream out;
  std::ostringstream err;
  const std::optional<int> status =
      tervane::terminal::ReadTerminalCommandLine(argc, argv.data(), options, launch, out, err);

  // The arguments that are not options, and whether a lone "--" came before any of them.
  std::vector<std::string> notOptions;
  bool optionsEnded = false;
  bool fast = false;
  bool bootloader = false;
  int hidOptions = 0;
  std::string hidPort;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = arguments[i];
    if (!optionsEnded && argument.starts_with("--")) {
      if (argument == "--") optionsEnded = true;
      if (argument == "--fast") fast = true;
      if (argument == "--bootloader") bootloader = true;
      if (argument == "--hid" || argument.starts_with("--hid=")) {
        ++hidOptions;
        hidPort = argument == "--hid" ? (i + 1 < argc ? arguments[i + 1] : "")
                                      : std::string(argument.substr(6));
      }
      // Their value is the next argument, whatever it looks like.
      if (argument == "--log" || argument == "--target" || argument == "--hid") ++i;
      continue;
    }
    notOptions.emplace_back(argument);
  }
  if (options.updaterArguments.empty() || options.updaterArguments[0] != arguments[0] ||
      !std::equal(notOptions.begin(), notOptions.end(), options.updaterArguments.begin() + 1,
                  options.updaterArguments.end())) {
    std::abort();
  }

  if (status) {
    // An answer printed and the end: a refusal on stderr with status 2, anything else (help,
    // version, usage) on stdout with status 0.
    if (*status == tervane::terminal::kExitUsage) {
      if (err.str().empty() || !out.str().empty()) std::abort();
    } else if (*status != tervane::terminal::kExitCompleted || out.str().empty() ||
               !err.str().empty()) {
      std::abort();
    }
    if (!options.error.empty() && *status != tervane::terminal::kExitUsage) std::abort();
    return;
  }

  // Accepted: the run goes ahead.
  if (!options.error.empty() || options.help || options.version) std::abort();
  if (options.yes && options.no) std::abort();
  if (options.network && !options.list) std::abort();
  if (options.target && options.target->empty()) std::abort();
  // --hid names one bootloader's USB port, once, never empty and never with --list.
  if (hidOptions > 1 || (hidOptions == 1 && (hidPort.empty() || options.list))) std::abort();
  if (options.hidPort.value_or("") != hidPort || launch.hidPortPath != hidPort) std::abort();
  if (options.list) {
    if (!notOptions.empty() || launch.handOver || !launch.imageFileName.empty()) std::abort();
    return;
  }
  if (!launch.RunsWindow() || !launch.logFile.empty() || launch.fast != fast ||
      launch.bootloader != bootloader) {
    std::abort();
  }
  if (launch.handOver != !notOptions.empty()) std::abort();
  if (launch.chosenPort >= 0 &&
      std::none_of(notOptions.begin(), notOptions.end(),
                   [](const std::string& argument) { return IsPort(argument); })) {
    std::abort();
  }
  // The image is the last argument that is neither a port nor "?", with ".eec" unless it has it;
  // an argument beginning with "--" only when a lone "--" came first.
  std::string image;
  for (const std::string& argument : notOptions) {
    if (IsPort(argument) || argument == "?") continue;
    image = argument.find(".eec") == std::string::npos ? argument + ".eec" : argument;
    if (argument.starts_with("--") && !optionsEnded) std::abort();
  }
  if (launch.imageFileName != image) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every argument a C string, as main gets them; the first is the program's name.
  std::vector<std::string> arguments{""};
  if (size > 0) {
    arguments.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0)
        arguments.emplace_back();
      else
        arguments.back() += static_cast<char>(data[i]);
    }
  }
  CheckWindowCommandLine(arguments);
  CheckTerminalCommandLine(arguments);
  return 0;
}
