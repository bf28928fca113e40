// tervane-image: packs, shows and unpacks firmware image files (.eec).
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/image/inspect.h"
#include "tools/image/nvm_file.h"
#include "tools/image/pack.h"
#include "version/version.h"

namespace {

using namespace tervane::image_tool;

// This is a raw string literal, so the \r in the text prints as a backslash and an r, just as the
// user has to type it. The ranges and defaults described here are enforced elsewhere, in the
// parsers below and in the packing code, so a change there needs a matching change in this text.
constexpr const char* kUsage = R"(Usage:
  tervane-image pack -o OUT.eec --protocol N --device-id N --start HEX --end HEX
                [--name TEXT] [--reboot TEXT] [--probe TEXT] [--error-reply TEXT]
                [--enable TEXT] [--end-code HEX] [INPUT]
  tervane-image nvm --sub-model N -o OUT.bin INPUT.bin
  tervane-image info FILE.eec
  tervane-image unpack FILE.eec
  tervane-image --help | --version

pack writes a firmware image: ten header lines, then the body, every line scrambled with the
updater's key and stored with one extra character ('~') before its CR LF.
  --protocol N      bootloader protocol, 0 to 65535 (180 Ethernet, 8750 USB HID, 851, 8512,
                    1310 and 1094 serial bootloaders, 485 command list, 100 and 150 control pod)
  --device-id N     device ID, 0 to 65535
  --start HEX       first address of the firmware range (hexadecimal, 0x optional)
  --end HEX         last address of the firmware range, inclusive; data above it is not sent
  --name TEXT       processor name (851, 8512, 1310), or the file name of the separate binary
                    firmware (100, 150, 180)
  --reboot TEXT     unit command that restarts the unit into its bootloader; write a carriage
                    return as the two characters \r
  --probe TEXT      unit command that probes for the unit's application
  --error-reply TEXT  the unit's error reply (its first character marks a refused command)
  --enable TEXT     unit command that enables the update
  --end-code HEX    command end code: D0A (the default) ends unit commands with CR LF, any
                    other value with CR alone
Texts are printable ASCII of at most 19 characters.
INPUT is
  - for protocols 100, 150 and 180: none (the firmware is a separate binary file);
  - for protocol 485: a text file of command bodies, one a line (blank lines are skipped),
    each at most 45 printable ASCII characters (the updater sends a body with its address
    and checksum as one command line of at most 50 characters);
  - otherwise an Intel HEX file, as objcopy -O ihex writes it. Its data is stored in records of
    at most 16 bytes (longer records are split, as the updater takes records to hold 16);
    extended linear address records (04) are kept and added where the upper address changes,
    segment address records (02) become 04 records, start address records (03, 05) are dropped
    with a note, and one end-of-file record ends the body. Data must lie below 0x1000000.
    For protocol 1094 every data record must hold whole 16-bit words at an even address, below
    0x10000 (the 512 program rows the bootloader writes) and outside 0x0200 to 0x0DFF (the
    bootloader's own memory); anything else is refused.

nvm writes the control pod's NVM data file for protocols 100 and 150: the two-byte valid code
of the pod's sub-model, low byte first, followed by the bytes of INPUT.bin (the firmware as the
pod stores it). --sub-model is 1 (DSPA), 2 (DSPA5) or 3 (DSPA5-PLUS); sub-models 1 and 2 share
a valid code. Name the file with pack's --name; the updater looks for it in its current folder.

info shows the header as the updater reads it, one "name: value" a line:
  start, end, device-id, name, reboot, probe, error-reply, enable, end-code, protocol,
  write-block, erase-block (the last two derived from the protocol and the device ID);
  texts show a carriage return as \r. Then "records: N" and "checksums: ok" or
  "checksums: N bad", or for protocol 485 "commands: N".
unpack writes every line of the image unscrambled, one a line.

Exit status: 0 done, 1 invalid input or a file that does not read as an image, 2 usage error.
)";

// Returns the exit status so that callers can report and leave in a single return statement. The
// message goes to the error stream, which keeps standard output free for results.
int UsageError(const std::string& message) {
  std::cerr << "tervane-image: " << message << "\n(tervane-image --help shows the usage)\n";
  return kExitUsage;
}

// Accepts digits only: a sign, a space or any trailing character gives nullopt, and so does a
// value above `max`. With `max` 0xFFFF, "65535" is accepted and "65536" is not.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max) {
  // Ten digits stay far below the 64-bit limit, so the sum cannot overflow before it is compared
  // with `max`. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> ParseHex(std::string_view text) {
  // The prefix is removed only when something follows it. A bare "0x" therefore stays whole and
  // fails at the 'x' below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Eight digits fill 32 bits exactly, so the shift by 16 in the loop cannot overflow. The limit
  // applies after the prefix is removed, so "0x0000FFFF" is accepted with its ten characters.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    // Stays -1 unless one of the three ranges matches, which is how a character that is not a
    // digit is noticed.
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

// Options are kept as a list and not as a map, so a repeated option appears twice. The commands
// walk the list in order, which lets the last one given win.
struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::vector<std::string> inputs;
};

// Every option takes a value, as "--name VALUE" or "--name=VALUE"; anything else is an input,
// and so is everything after "--".
bool SplitArgs(const std::vector<std::string>& args, ParsedArgs& parsed, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inlineValue;
    // Only long options are split, and at the first '=', so "--name=a=b" gives the value "a=b". A
    // short form such as "-o=x" stays whole and is not recognised as "-o".
    if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
      // The value has to be copied before the next line cuts it off `option`.
      inlineValue = option.substr(option.find('=') + 1);
      option = option.substr(0, option.find('='));
    }
    // An empty argument and a lone "-" count as inputs. The original argument is stored, not
    // `option`, which may have been shortened above.
    if (option.empty() || option[0] != '-' || option == "-") {
      parsed.inputs.push_back(args[i]);
      continue;
    }
    // This is tested before the value lookup; otherwise "--" would swallow the first input as its
    // value.
    if (option == "--") {
      parsed.inputs.insert(parsed.inputs.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           args.end());
      break;
    }
    if (inlineValue) {
      parsed.options.emplace_back(option, *inlineValue);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like, so a text may begin with
      // '-'. The increment keeps the loop from reading it again as an option. It also means that
      // "--name --probe x" names the processor "--probe" and leaves x as an input.
      parsed.options.emplace_back(option, args[++i]);
    } else {
      error = option + " needs a value";
      return false;
    }
  }
  return true;
}

// Options that are not given keep the defaults of PackOptions. Syntax and presence are checked
// here, and the filled structure then goes to Pack, whose result becomes the exit status.
int RunPack(const std::vector<std::string>& args) {
  PackOptions options;
  // Zero is a valid protocol, device ID and address, so a missing option cannot be told from its
  // value and needs a flag of its own.
  bool haveOut = false, haveProtocol = false, haveDevice = false, haveStart = false,
       haveEnd = false;
  ParsedArgs parsed;
  std::string error;
  if (!SplitArgs(args, parsed, error)) return UsageError(error);
  const std::vector<std::string>& inputs = parsed.inputs;
  for (const auto& [option, value] : parsed.options) {
    if (option == "-o" || option == "--output") {
      options.outputPath = value;
      // An empty path counts as not given, and the last -o decides: a path followed by an empty
      // one ends in the usage error below.
      haveOut = !value.empty();
    } else if (option == "--protocol" || option == "--device-id") {
      // The two options share one range and one message; the conditional expressions below choose
      // which field and which flag are set.
      const auto number = ParseDecimal(value, 0xFFFF);
      if (!number) return UsageError(option + " takes a decimal number from 0 to 65535");
      (option == "--protocol" ? options.protocol : options.deviceId) = *number;
      (option == "--protocol" ? haveProtocol : haveDevice) = true;
    } else if (option == "--start" || option == "--end" || option == "--end-code") {
      const auto number = ParseHex(value);
      if (!number) return UsageError(option + " takes a hexadecimal number of up to 8 digits");
      if (option == "--start") {
        options.startAddress = *number;
        haveStart = true;
      } else if (option == "--end") {
        options.endAddress = *number;
        haveEnd = true;
      } else {
        // No flag is set, since the end code is optional and has a default.
        options.endCode = *number;
      }
    } else if (option == "--name") {
      options.name = value;
    } else if (option == "--reboot") {
      options.reboot = value;
    } else if (option == "--probe") {
      options.probe = value;
    } else if (option == "--error-reply") {
      options.errorReply = value;
    } else if (option == "--enable") {
      options.enable = value;
    } else {
      return UsageError("unknown option " + option);
    }
  }
  if (!haveOut) return UsageError("pack needs -o OUT.eec");
  if (!haveProtocol) return UsageError("pack needs --protocol");
  if (!haveDevice) return UsageError("pack needs --device-id");
  if (!haveStart || !haveEnd) return UsageError("pack needs --start and --end");
  if (inputs.size() > 1) return UsageError("pack takes at most one INPUT");
  // The protocol decides whether an input belongs to the command, so this has to come after the
  // check that a protocol was given. A surplus input is refused, not ignored, because it would
  // have no effect on the image.
  if (BodyKindOf(options.protocol) == BodyKind::kNone) {
    if (!inputs.empty()) {
      return UsageError("protocol " + std::to_string(options.protocol) +
                        " takes no INPUT: its firmware is the binary file named by --name");
    }
  } else if (inputs.empty()) {
    return UsageError("protocol " + std::to_string(options.protocol) + " needs an INPUT file");
  } else {
    // Exactly one input is left at this point: more than one was refused above, and none was
    // handled by the branch before.
    options.inputPath = inputs.front();
  }
  // The error stream is handed over for the packer's messages, so standard output stays empty.
  return Pack(options, std::cerr);
}

// Follows the same pattern as RunPack: split the arguments, read the options, check that the
// required ones are present, then call the worker.
int RunNvm(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  std::string error;
  if (!SplitArgs(args, parsed, error)) return UsageError(error);
  std::string output;
  std::optional<std::uint32_t> subModel;
  for (const auto& [option, value] : parsed.options) {
    if (option == "-o" || option == "--output") {
      output = value;
    } else if (option == "--sub-model") {
      // The maximum of 3 refuses larger numbers, and zero has to be refused separately because
      // ParseDecimal has no lower bound. Each occurrence is checked, so a bad value is reported
      // even if a good one follows.
      subModel = ParseDecimal(value, 3);
      if (!subModel || *subModel == 0) return UsageError("--sub-model takes 1, 2 or 3");
    } else {
      return UsageError("unknown option " + option);
    }
  }
  // An empty value is treated like a missing option.
  if (output.empty()) return UsageError("nvm needs -o OUT.bin");
  if (!subModel) return UsageError("nvm needs --sub-model");
  if (parsed.inputs.size() != 1) return UsageError("nvm takes one INPUT.bin");
  // The checks above guarantee that `subModel` holds a value and that there is exactly one input.
  return MakeNvmFile(static_cast<int>(*subModel), parsed.inputs.front(), output, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program name, so args.front() is the command.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string& command = args.front();
  // Help and version are answered before anything else is examined, so further arguments after
  // them are ignored.
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (command == "--version") {
    std::cout << "tervane-image " << tervane::Version() << '\n';
    return kExitOk;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "pack") return RunPack(rest);
  if (command == "nvm") return RunNvm(rest);
  if (command == "info" || command == "unpack") {
    // These two commands take no options and do not go through SplitArgs, so their single argument
    // is used as a path even if it begins with '-'.
    if (rest.size() != 1) return UsageError(command + " takes one FILE.eec");
    return command == "info" ? Info(rest.front(), std::cout, std::cerr)
                             : Unpack(rest.front(), std::cout, std::cerr);
  }
  return UsageError("unknown command " + command);
}
