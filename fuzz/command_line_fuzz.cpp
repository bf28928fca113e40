// The updater's command line: the bytes, split at NUL bytes, are the arguments after the
// program's name, as `ParseCommandLine` (the start-up's own reading) gets them in argv.
//
// Options begin with "--" and are never a port or a file name: "--log FILE" / "--log=FILE"
// names the service log, a lone "--" makes the rest the updater's arguments, and any other
// option (or --log without a name) refuses the command line. Among the updater's arguments, a
// lone "?" and nothing else asks for the usage box; a file name too long for the window's
// field refuses the whole command line; otherwise any argument hands over to the window, and a
// file name handed over is the last one given, ends up with ".eec" and fits the field.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every argument a C string, as main gets them.
  std::vector<std::string> arguments{"TervaneUpdate"};
  if (size > 0) {
    arguments.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0)
        arguments.emplace_back();
      else
        arguments.back() += static_cast<char>(data[i]);
    }
  }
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
    return 0;
  }
  if (launch.logFile != logFile.value_or("")) std::abort();
  const bool usage = updaterArguments.size() == 1 && updaterArguments[0] == "?";
  if (launch.showUsage != usage) std::abort();
  if (usage) return 0;
  if (launch.errorMessage.empty() == tooLong) std::abort();
  if (tooLong) {
    if (launch.RunsWindow() || launch.handOver) std::abort();
    return 0;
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
  return 0;
}
