/*
 * Turns the simulator's command line into filled options, in passes whose order matters: the image
 * header sets a base, the options overwrite it, the collected faults are applied, and checks that
 * need several settings at once come last. Faults are kept in one table per kind of target, and
 * the same rows switch a fault on and supply its text for the usage output. Failures come back as
 * false with a message in `error`, and the options may then be partly filled.
 */
#include "sim/sim_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <iostream>

#include "updater/core/message_catalogue.h"

namespace tervane::sim {

namespace {

// The header reader's boxes become warnings on the error stream, answered with OK.
class WarningView : public MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned) override {
    std::cerr << "tervane-sim: " << title << ": " << text << '\n';
    return kIdOk;
  }
};

// Accepts the text when the whole of it is a number in `base` no greater than `max`. from_chars
// skips no spaces and takes no plus sign, nor a minus for an unsigned type, so " 5", "+5", "-5"
// and "5x" all fail, as does a number too big for 64 bits. `value` may have changed on failure,
// for example when it is above `max`.
bool ParseNumber(const std::string& text, int base, std::uint64_t max, std::uint64_t& value) {
  std::string digits = text;
  // from_chars does not take a 0x prefix itself. A bare "0x" is too short to be cut, so the parse
  // reads the 0, stops at the x and fails.
  if (base == 16 && digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty()) return false;
  const char* end = digits.data() + digits.size();
  auto [at, failure] = std::from_chars(digits.data(), end, value, base);
  return failure == std::errc() && at == end && value <= max;
}

// As the image file writes a CR inside a command: backslash, r.
std::string WithCarriageReturns(const std::string& text) {
  // Only a backslash directly followed by r is replaced; any other backslash, even the last
  // character of the text, is copied as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
      out.push_back('\r');
      // Skips the r as well, which the next round would otherwise copy after the CR.
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// hidraw numbers have at most six digits.
constexpr std::uint64_t kMaxHidNumber = 999999;

// Parses into a 64-bit local, so `field` keeps its old value when the text is refused. The cast
// does not check the range: `max` has to fit T, as 0xFF does for an ID byte.
template <typename T>
bool Set(const std::string& text, int base, std::uint64_t max, T& field) {
  std::uint64_t value = 0;
  if (!ParseNumber(text, base, max, value)) return false;
  field = static_cast<T>(value);
  return true;
}

// Bounds the counts of faults and fits the int that SetCount and SetCountOr fill.
constexpr std::uint64_t kMaxCount = 1000000;

// A --fault argument: NAME or NAME=VALUE.
struct FaultArgument {
  std::string name;
  // Tells "busy" from "busy=": the second has a value, an empty one, which the number parser then
  // refuses.
  bool hasValue = false;
  std::string value;
};

// Splits at the first "=", so "status-error=3:0080" gives the name "status-error" and the value
// "3:0080". Without an "=", find returns npos and substr(0, npos) takes the whole text as the
// name.
FaultArgument SplitFault(const std::string& fault) {
  const std::size_t equals = fault.find('=');
  FaultArgument argument{fault.substr(0, equals), equals != std::string::npos, ""};
  if (argument.hasValue) argument.value = fault.substr(equals + 1);
  return argument;
}

// Whether a fault takes a value after "=".
enum class FaultValue { kNone, kOptional, kRequired };

// One row of a unit kind's faults: its name, its value, what the usage text says after the name
// ("\n" where the text breaks its line) and how it is switched on. A row without `apply` only
// describes, in another group of the text, a fault that another row switches on; a row without a
// name is a group's heading.
template <typename Target>
struct FaultRow {
  std::string_view name;
  // Read by FindFault, which only has to tell kNone from the other two: a missing required value
  // is caught later, when `apply` parses the empty text.
  FaultValue value = FaultValue::kNone;
  std::string_view usage;
  // A plain function pointer, which lambdas without captures convert to, so the tables can be
  // constexpr. It returns false for a bad value; rows that just set a flag return the assignment
  // itself, which is true.
  bool (*apply)(const FaultArgument& fault, Target& target) = nullptr;
};

// Joins names and texts in table order and adds nothing between them, so commas, spaces and line
// breaks have to be in the rows. Headings and rows without `apply` are printed like the others.
template <typename Target, std::size_t N>
std::string UsageOf(const std::array<FaultRow<Target>, N>& rows) {
  std::string text;
  for (const FaultRow<Target>& row : rows) text += std::string(row.name) + std::string(row.usage);
  return text;
}

// The usage text's paragraph for an option: the option, then the rows' texts in a column.
std::string FaultUsage(std::string_view option, const std::string& rows) {
  // The column at which the descriptions typed out in SimUsage start, so generated and literal
  // paragraphs line up.
  constexpr std::size_t kColumn = 26;
  std::string text = "  " + std::string(option);
  // Pads the option to the column: "  --fault NAME[=VALUE]" has 22 characters and gets 4 spaces.
  // An option text longer than the column would be cut here.
  text.resize(kColumn, ' ');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text.push_back(rows[i]);
    // Indents each continued line, but not after a final line break, since whatever SimUsage
    // appends next brings its own indentation.
    if (rows[i] == '\n' && i + 1 < rows.size()) text.append(kColumn, ' ');
  }
  return text;
}

// The row that switches `fault` on; a value where the row takes none names no row.
template <typename Target, std::size_t N>
const FaultRow<Target>* FindFault(const std::array<FaultRow<Target>, N>& rows,
                                  const FaultArgument& fault) {
  // Passing over rows without `apply` keeps a heading from matching an empty name, and a
  // describing row from hiding the one that acts. "silent-app=1" finds nothing and becomes an
  // unknown fault, while "lose-reply" without its number finds its row and is reported as a bad
  // value. The returned pointer points into the table, so the table has to outlive it.
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const FaultRow<Target>& each) {
    return each.apply != nullptr && each.name == fault.name &&
           (each.value != FaultValue::kNone || !fault.hasValue);
  });
  return row == rows.end() ? nullptr : &*row;
}

// Looks the fault up and runs its row, keeping two errors apart: a name that no row takes and a
// value that the row refuses. A refusing row may already have written to `target`, so a caller has
// to give up on false rather than go on with it.
template <typename Target, std::size_t N>
bool ApplyFaultRow(const std::array<FaultRow<Target>, N>& rows, const std::string& fault,
                   Target& target, std::string& error) {
  const FaultRow<Target>* row = FindFault(rows, SplitFault(fault));
  if (row == nullptr) {
    error = "unknown fault " + fault;
    return false;
  }
  if (!row->apply(SplitFault(fault), target)) {
    error = "bad value in --fault " + fault;
    return false;
  }
  return true;
}

// A count given as "=N", at least 1.
bool SetCount(const FaultArgument& fault, int& count) {
  // Without "=N" the value is empty and Set fails, so the rows that use this insist on a number. A
  // 0 parses but is refused, because these rows count from 1.
  return Set(fault.value, 10, kMaxCount, count) && count >= 1;
}

// A count that "=N" may give, `otherwise` without it.
bool SetCountOr(const FaultArgument& fault, int otherwise, int& count) {
  // Stored first, so it stands when no value is given. Unlike SetCount this lets 0 through, and
  // rows that number things from 1 add their own check. A count of -1 can come only from
  // `otherwise`, as the parser takes no minus sign.
  count = otherwise;
  return !fault.hasValue || Set(fault.value, 10, kMaxCount, count);
}

constexpr FaultValue kNone = FaultValue::kNone;
constexpr FaultValue kOptional = FaultValue::kOptional;
constexpr FaultValue kRequired = FaultValue::kRequired;
using A = FaultArgument;

// The serial unit's faults, in the order of the usage text.
using U = SimulatedUnitFaults;
// One table and one target serve the serial unit, the raw-byte bootloader and the control pod; the
// headings group the text but restrict nothing, so a pod's fault is accepted for another serial
// protocol too. The first row with an `apply` wins a lookup, so a name that appears in several
// groups acts through a single row.
constexpr auto kUnitFaults = std::to_array<FaultRow<U>>({
    {"silent-app", kNone, ", ", [](const A&, U& u) { return u.silentApplication = true; }},
    {"silent-boot", kNone, ", ", [](const A&, U& u) { return u.silentBootloader = true; }},
    {"corrupt-reply", kOptional, "[=N], ",
     [](const A& f, U& u) {
       // "corrupt-reply=3" stores 3 in the numbered field, while a bare "corrupt-reply" sets a
       // separate flag for all replies.
       if (f.hasValue) return Set(f.value, 10, kMaxCount, u.corruptReply);
       return u.corruptAllReplies = true;
     }},
    {"lose-reply", kRequired, "=N,\n",
     [](const A& f, U& u) { return Set(f.value, 10, kMaxCount, u.loseReply); }},
    {"slow", kRequired, "=MS, ", [](const A& f, U& u) { return Set(f.value, 10, 600000, u.slowReplyMs); }},
    {"other-id", kRequired, "=N, ",
     [](const A& f, U& u) {
       // The ID is read as decimal: "4660" is taken, but "0x1234" is refused because the parse
       // stops at the x.
       std::uint16_t id = 0;
       const bool ok = Set(f.value, 10, 0xFFFF, id);
       u.reportedDeviceId = id;
       return ok;
     }},
    {"probe-error", kOptional, "[=N], ", [](const A& f, U& u) { return SetCountOr(f, 1, u.probeErrors); }},
    {"enable-error", kOptional, "[=N],\n",
     [](const A& f, U& u) { return SetCountOr(f, -1, u.enableErrors); }},
    {"busy", kOptional, "[=N], ", [](const A& f, U& u) { return SetCountOr(f, 1, u.busyReplies); }},
    {"erase-fail", kOptional, "[=N], ", [](const A& f, U& u) { return SetCountOr(f, 1, u.eraseFailures); }},
    {"write-fail", kOptional, "[=N], ", [](const A& f, U& u) { return SetCountOr(f, 1, u.writeFailures); }},
    {"verify-flip", kRequired, "=HEX,\n",
     [](const A& f, U& u) {
       // Hexadecimal with or without the prefix: "1F00" and "0x1F00" name the same address.
       // ApplyFault copies the result to the HID bootloader as well.
       std::uint32_t address = 0;
       const bool ok = Set(f.value, 16, 0xFFFFFFFFu, address);
       u.verifyFlipAddress = address;
       return ok;
     }},
    {"run-fail", kOptional, "[=N], ", [](const A& f, U& u) { return SetCountOr(f, 1, u.runFailures); }},
    {"run-no-reply", kNone, ", ", [](const A&, U& u) { return u.runWithoutReply = true; }},
    {"fail-write", kRequired, "=N (write request N,\nfrom 1, unanswered and not written), ",
     [](const A& f, U& u) { return SetCount(f, u.failedWrite); }},
    {"cut-reply", kRequired, "=N (reply N,\nfrom 1, stops half-way), ",
     [](const A& f, U& u) { return SetCount(f, u.cutReply); }},
    {"flip-reply", kRequired, "=N (its middle byte has\nbit 0 flipped), ",
     [](const A& f, U& u) { return SetCount(f, u.flipReplyByte); }},
    {"double-reply", kRequired, "=N (it comes twice),\n",
     [](const A& f, U& u) { return SetCount(f, u.duplicateReply); }},
    {"silent-after", kRequired, "=N (no reply after the Nth)\n",
     [](const A& f, U& u) { return SetCount(f, u.silentAfterReplies); }},
    {"", kNone, "raw-byte bootloader (1094): "},
    {"row-nak", kOptional, "[=N] (row write N, from 1,\nanswered 0x00 and not written), ",
     [](const A& f, U& u) { return SetCountOr(f, 1, u.rowNak) && u.rowNak >= 1; }},
    {"row-no-ack", kOptional, "[=N] (not answered\nnor written), ",
     [](const A& f, U& u) { return SetCountOr(f, 1, u.rowNoAck) && u.rowNoAck >= 1; }},
    {"cm-no-ack", kOptional, "[=N] (CM entry N not answered),\n",
     [](const A& f, U& u) { return SetCountOr(f, 1, u.cmNoAck) && u.cmNoAck >= 1; }},
    {"silent-row-read", kOptional, "[=N] (the next N row reads, default all,\nunanswered); ",
     [](const A& f, U& u) { return SetCountOr(f, -1, u.silentRowReads); }},
    {"other-id", kRequired, "=N changes its 16-bit ID too\n"},
    {"", kNone, "control pod: "},
    {"silent-boot", kNone, " (a silent pod), "},
    {"chunk-error", kOptional, "[=N]\n(\"!\" after 128-byte chunk N of a download, default 1),\n",
     [](const A& f, U& u) { return SetCountOr(f, 1, u.podChunkError) && u.podChunkError >= 1; }},
    {"crc-mismatch", kNone, ", ", [](const A&, U& u) { return u.podCrcMismatch = true; }},
    {"no-saw-ff", kNone, " (the erase is not confirmed),\n",
     [](const A&, U& u) { return u.podNoSawFf = true; }},
    {"load-never-ends", kNone, " (\":loading\" for ever); too little space:\n--free-bytes\n",
     [](const A&, U& u) { return u.podLoadNeverEnds = true; }},
});

// The HID bootloader's own faults; slow=MS and verify-flip=HEX are the serial unit's rows, which
// hold for it as well.
using H = HidSimOptions;
// Searched before the serial unit's table, so a name with an `apply` here goes to the HID options
// alone. The two rows without one are skipped by the lookup and fall through to kUnitFaults.
constexpr auto kHidFaults = std::to_array<FaultRow<H>>({
    {"", kNone, "HID bootloader: "},
    {"second-device", kOptional, "[=N] (another hidraw entry,\ndefault N+1, with the same IDs), ",
     [](const A& f, H& h) {
       // Depends on the first device's final number: "--fault second-device --hid-number 4" has to
       // give 5, which works because ParseSimOptions applies faults after all options.
       int number = h.number + 1;
       const bool ok = !f.hasValue || Set(f.value, 10, kMaxHidNumber, number);
       h.secondNumber = number;
       return ok;
     }},
    {"remove-after", kRequired, "=N (it leaves\nthe bus after write block N), ",
     [](const A& f, H& h) { return SetCount(f, h.faults.removeAfterWriteBlocks); }},
    {"wrong-bytes-per-address", kNone, " (its\nquery says 3), ",
     [](const A&, H& h) { return h.faults.wrongBytesPerAddress = true; }},
    {"erase-never-ends", kNone, ", ",
     [](const A&, H& h) { return h.faults.eraseNeverEnds = true; }},
    {"verify-flip", kRequired, "=HEX (a device\naddress read back with bit 0 flipped), "},
    {"slow", kRequired, "=MS (added to\nevery reply), "},
    {"hid-flip-reply", kRequired, "=N (reply N, from 1, with bit 0\nof its middle byte flipped), ",
     [](const A& f, H& h) { return SetCount(f, h.faults.flipReplyByte); }},
    {"hid-double-reply", kRequired, "=N (it comes\ntwice), ",
     [](const A& f, H& h) { return SetCount(f, h.faults.duplicateReply); }},
    {"hid-silent-after", kRequired, "=N (no reply after the Nth)\n",
     [](const A& f, H& h) { return SetCount(f, h.faults.silentAfterReplies); }},
});

using N = SimulatedNetworkUnitFaults;
// Several names here, such as "cut-reply", also exist in the serial table but fill the network
// unit's own fields; which table is used depends on the protocol. A bare "refuse-enable" stores
// kMaxCount, a number large enough to stand for all.
constexpr auto kNetworkFaults = std::to_array<FaultRow<N>>({
    {"refuse-enable", kOptional,
     "[=N] (the first N enable commands, default all,\nanswered pw=0), ",
     [](const A& f, N& n) { return SetCountOr(f, static_cast<int>(kMaxCount), n.refuseEnables); }},
    {"refuse-tcp", kNone, " (nothing listens on 9761),\n",
     [](const A&, N& n) { return n.refuseTcp = true; }},
    {"twin-unit", kNone, " (a second unit, ID + 1, answers power-on discovery\ntoo), ",
     [](const A&, N& n) { return n.twinInDiscovery = true; }},
    {"lose-data-ack", kRequired, "=N (data request N, from 1, unanswered),\n",
     [](const A& f, N& n) { return SetCount(f, n.loseDataAck); }},
    {"status-error", kRequired,
     "=N[:HEX] (data request N answered with the status\nbits HEX, default 0040, and not stored), ",
     [](const A& f, N& n) {
       // "3:0080" stores request 3 and bits 0x0080. With a plain "3" there is no colon, substr
       // takes the whole text as the number and the default bits stay.
       const std::size_t colon = f.value.find(':');
       // Set on each use, so a later "status-error=5" does not inherit the bits of an earlier
       // "status-error=3:0080".
       n.statusBits = 0x0040;
       return Set(f.value.substr(0, colon), 10, kMaxCount, n.statusErrorAtData) &&
              n.statusErrorAtData >= 1 &&
              (colon == std::string::npos ||
               Set(f.value.substr(colon + 1), 16, 0xFFFF, n.statusBits));
     }},
    {"no-finish-reply", kNone, ",\n", [](const A&, N& n) { return n.noFinishReply = true; }},
    {"cut-reply", kRequired, "=N (the bootloader's datagram N, from 1, cut to\nits first half), ",
     [](const A& f, N& n) { return SetCount(f, n.cutReply); }},
    {"flip-reply", kRequired, "=N (bit 0 of its middle byte\nflipped), ",
     [](const A& f, N& n) { return SetCount(f, n.flipReplyByte); }},
    {"double-reply", kRequired, "=N (sent twice), ",
     [](const A& f, N& n) { return SetCount(f, n.duplicateReply); }},
    {"silent-after", kRequired, "=N (no\ndatagram after the Nth)\n",
     [](const A& f, N& n) { return SetCount(f, n.silentAfterReplies); }},
});

using L = SimulatedLightSourceFaults;
// No row here takes a value, so "silent=1" is an unknown fault.
constexpr auto kLightFaults = std::to_array<FaultRow<L>>({
    {"silent", kNone, " (answers nothing), ", [](const A&, L& l) { return l.silent = true; }},
    {"version-text", kNone, " (answers \"vv\\r\"\nwith \"v1x\\r\", which reads as version 0)\n",
     [](const A&, L& l) { return l.versionText = true; }},
});

}  // namespace

// Makes an image's header the base that later options overwrite. The protocol, ID and texts are
// copied as they are; block sizes and the address range are taken just when the header gives
// usable ones, and otherwise the config keeps what it had.
void ApplyImageHeader(const ImageHeader& header, SimulatedUnitConfig& config) {
  config.protocol = header.BootLoaderProtocol;
  config.deviceId = header.deviceId;
  config.probeCommand = header.probeCommand;
  config.enableCommand = header.enableCommand;
  config.rebootCommand = header.rebootCommand;
  config.errorReply = header.errorReply;
  // 0xD0A is CR (0D) and LF (0A) read as one number; any other code gives a lone CR.
  config.lineEnding = header.commandEndCode == 0xD0A ? "\r\n" : "\r";
  // For these two protocols the header's block fields are not consulted. rfind with position 0
  // tests whether the reboot command begins with "pp", which gives write blocks of 2 bytes instead
  // of 8.
  if (config.protocol == 851 || config.protocol == 8512) {
    // Images whose reboot command begins "pp" count their writes in 2-byte blocks.
    config.writeBlockSize = header.rebootCommand.rfind("pp", 0) == 0 ? 2 : 8;
    config.eraseBlockSize = 64;
  } else if (header.writeBlockSize != 0 && header.eraseBlockSize != 0) {
    // Taken as a pair: if either size is 0 in the header, both keep their earlier values.
    config.writeBlockSize = header.writeBlockSize;
    config.eraseBlockSize = header.eraseBlockSize;
  }
  // Both ends belong to the range, so equal addresses still describe one address. An inverted pair
  // leaves the config's range alone.
  if (header.startAddress <= header.endAddress) {
    config.oldFirmwareFirst = header.startAddress;
    config.oldFirmwareLast = header.endAddress;
  }
}

// Reads the header through objects that last just for this call. The config is written after both
// checks have passed, so on false it is unchanged and `error` says whether the file could not be
// opened or was not an image.
bool LoadImageConfig(const std::string& path, SimulatedUnitConfig& config, std::string& error) {
  WarningView view;
  MessageCatalogue catalogue(view);
  FirmwareImage image(catalogue);
  if (!image.Open(path)) {
    error = "cannot open " + path;
    return false;
  }
  if (!image.ReadImageHeader()) {
    error = path + " is not a firmware image";
    return false;
  }
  ApplyImageHeader(image.header(), config);
  return true;
}

// The form without HID options: a name that acts only in kHidFaults, such as "remove-after", is an
// unknown fault here.
bool ApplyFault(const std::string& fault, SimulatedUnitFaults& faults, std::string& error) {
  return ApplyFaultRow(kUnitFaults, fault, faults, error);
}

bool ApplyNetworkFault(const std::string& fault, SimulatedNetworkUnitFaults& faults,
                       std::string& error) {
  return ApplyFaultRow(kNetworkFaults, fault, faults, error);
}

bool ApplyLightFault(const std::string& fault, SimulatedLightSourceFaults& faults,
                     std::string& error) {
  return ApplyFaultRow(kLightFaults, fault, faults, error);
}

// Tries the HID table first and then the serial unit's, since an 8750 unit has both an application
// on the serial side and a HID bootloader. The lookup comes before the apply so that a bad value
// for a HID fault is reported as such and not searched for again in the other table.
bool ApplyFault(const std::string& fault, SimulatedUnitFaults& faults, HidSimOptions& hid,
                std::string& error) {
  const FaultArgument argument = SplitFault(fault);
  if (FindFault(kHidFaults, argument) != nullptr) {
    return ApplyFaultRow(kHidFaults, fault, hid, error);
  }
  if (!ApplyFaultRow(kUnitFaults, fault, faults, error)) return false;
  // "slow" and "verify-flip" are switched on by the serial table's rows, then copied, so one
  // "--fault slow=50" delays both the serial replies and the HID ones. Without these copies the
  // HID bootloader would not see them.
  if (argument.name == "slow") hid.faults.slowReplyMs = faults.slowReplyMs;
  if (argument.name == "verify-flip") hid.faults.readBackFlipAddress = faults.verifyFlipAddress;
  return true;
}

// Stops at the first problem. Repeated options overwrite one another, except --fault, which adds
// up. --help does not end the parse: the rest of the line is still read, and just some of the
// final checks are waived for it.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options,
                     std::string& error) {
  // Finds the image before anything else is read, so its header stays the base wherever the option
  // stands: "--protocol 851 --image FILE" still ends with 851. The last --image wins. One at the
  // very end, without a value, is left for the main loop to report.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--image") options.imagePath = args[i + 1];
  }
  if (!options.imagePath.empty() && !LoadImageConfig(options.imagePath, options.config, error)) {
    return false;
  }
  SimulatedUnitConfig& config = options.config;
  HidSimOptions& hid = options.hid;
  SimulatedNetworkUnitConfig& network = options.network.config;
  // These record that an option was on the command line, which the stored value cannot show, as it
  // may be a default or come from the image. A protocol taken from an image leaves protocolGiven
  // false.
  bool ipGiven = false;
  bool regionGiven = false;
  bool versionGiven = false;
  bool protocolGiven = false;
  // Faults come last: a second HID device's default number follows the first's.
  std::vector<std::string> faults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Switches without a value.
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option == "--boot") {
      config.startInBootloader = true;
      network.startInBootloader = true;
      continue;
    }
    if (option == "--exit-after-run") {
      options.exitAfterRun = true;
      continue;
    }
    if (option == "--verbose" || option == "-v") {
      options.verbose = true;
      continue;
    }
    // Everything from here on needs a value. At the end of the line "--protocol" is reported as
    // missing its value and "foo" as an unknown option.
    if (i + 1 >= args.size()) {
      error =
          option.rfind("--", 0) == 0 ? "missing value for " + option : "unknown option " + option;
      return false;
    }
    // Takes the next argument whatever it looks like. `option` still refers to the element before
    // it, so the error messages below name the right one.
    const std::string& value = args[++i];
    bool ok = true;
    if (option == "--image") {
      // Read first.
    } else if (option == "--protocol") {
      protocolGiven = true;
      // The number has to fit 16 bits and be on this list. A protocol added here also counts as
      // framed in the ID check at the end unless it is excluded there.
      ok = Set(value, 10, 0xFFFF, config.protocol) &&
           (config.protocol == 485 || config.protocol == 851 || config.protocol == 8512 ||
            config.protocol == 1310 || config.protocol == 1094 || config.protocol == 100 ||
            config.protocol == 150 || config.protocol == 8750 || config.protocol == 180);
    } else if (option == "--device-id") {
      // Any 16-bit number passes here; whether it fits in two ID bytes depends on the protocol and
      // on --id-bytes, so that is decided after the loop.
      ok = Set(value, 10, 0xFFFF, config.deviceId);
    } else if (option == "--revision") {
      // The revision has 5 bits, and together with an 11-bit device number (at most 2047) it fills
      // the 16 bits of the two ID bytes.
      ok = Set(value, 10, 31, config.revision);
    } else if (option == "--id-bytes") {
      // "C5,3A" gives the bytes 0xC5 and 0x3A in that order. Without a comma the test stops before
      // either substr is parsed.
      const std::size_t comma = value.find(',');
      std::array<std::uint8_t, 2> bytes{};
      ok = comma != std::string::npos && Set(value.substr(0, comma), 16, 0xFF, bytes[0]) &&
           Set(value.substr(comma + 1), 16, 0xFF, bytes[1]);
      config.idBytes = bytes;
    } else if (option == "--boot-version") {
      // Two separate numbers, not a decimal fraction: "1.10" is major 1, minor 10.
      const std::size_t dot = value.find('.');
      ok = dot != std::string::npos && Set(value.substr(0, dot), 10, 0xFF, config.versionMajor) &&
           Set(value.substr(dot + 1), 10, 0xFF, config.versionMinor);
    } else if (option == "--address") {
      ok = value.size() == 2;
      config.address = value;
    } else if (option == "--probe") {
      config.probeCommand = WithCarriageReturns(value);
    } else if (option == "--enable") {
      config.enableCommand = WithCarriageReturns(value);
    } else if (option == "--reboot") {
      config.rebootCommand = WithCarriageReturns(value);
    } else if (option == "--error-reply") {
      config.errorReply = value;
    } else if (option == "--password") {
      config.password = value;
    } else if (option == "--end-code") {
      std::uint32_t code = 0;
      ok = Set(value, 16, 0xFFFFFFFFu, code);
      // The same rule as for the header's code. The comparison is by number, so "D0A", "0D0A" and
      // "0xD0A" all give CR LF.
      config.lineEnding = code == 0xD0A ? "\r\n" : "\r";
    } else if (option == "--start") {
      std::uint32_t start = 0;
      ok = Set(value, 16, 0xFFFFFFFFu, start);
      config.oldFirmwareFirst = start;
    } else if (option == "--end") {
      ok = Set(value, 16, 0xFFFFFFFFu, config.oldFirmwareLast);
      // An end alone means a range from 0. A start that is already set, by the image or by
      // --start, is kept, and a --start that comes later replaces the 0, so the two options work
      // in either order.
      if (!config.oldFirmwareFirst) config.oldFirmwareFirst = 0;
    } else if (option == "--write-block") {
      ok = Set(value, 10, 256, config.writeBlockSize) && config.writeBlockSize > 0;
    } else if (option == "--erase-block") {
      ok = Set(value, 10, 65536, config.eraseBlockSize) && config.eraseBlockSize > 0;
    } else if (option == "--protect") {
      // The second address is the first one no longer protected: "1000-1400" covers 0x1000 to
      // 0x13FF.
      const std::size_t dash = value.find('-');
      ok = dash != std::string::npos &&
           Set(value.substr(0, dash), 16, 0xFFFFFFFFu, config.protectFirst) &&
           Set(value.substr(dash + 1), 16, 0xFFFFFFFFu, config.protectEnd);
    } else if (option == "--restart-ms") {
      ok = Set(value, 10, 600000, config.restartMs);
      // Which kind of unit will run is not settled until the loop ends, so a shared option is
      // handed to each config that uses it. Copying here, and not after the loop, lets the network
      // unit keep its own default when the option is absent; --erase-ms does the same.
      network.restartMs = config.restartMs;
    } else if (option == "--reply-ms") {
      ok = Set(value, 10, 600000, config.applicationReplyMs);
      // One option sets four delays: the application's, the serial bootloader's, the HID
      // bootloader's and the network unit's.
      config.bootloaderReplyMs = config.applicationReplyMs;
      hid.config.replyDelayMs = config.applicationReplyMs;
      network.replyDelayMs = config.applicationReplyMs;
    } else if (option == "--sub-model") {
      ok = Set(value, 10, 3, config.podSubModel);
    } else if (option == "--nvm-size") {
      // The limit is 1 GiB, and a size of 0 is refused.
      ok = Set(value, 10, 1u << 30, config.podNvmSize) && config.podNvmSize > 0;
    } else if (option == "--free-bytes") {
      // 0 is allowed here, unlike for the sizes around it: it describes a pod with no space left.
      std::uint32_t free = 0;
      ok = Set(value, 10, 0xFFFFFFFFu, free);
      config.podFreeBytes = free;
    } else if (option == "--sector-size") {
      ok = Set(value, 10, 1u << 24, config.podSectorSize) && config.podSectorSize > 0;
    } else if (option == "--chunk-ms") {
      ok = Set(value, 10, 600000, config.podChunkWriteMs);
    } else if (option == "--fault") {
      // Just collected: the table that understands the name depends on the protocol and on
      // --light, which may still follow.
      faults.push_back(value);
    } else if (option == "--hid-sysfs") {
      hid.sysfs = value;
    } else if (option == "--hid-dev") {
      hid.dev = value;
    } else if (option == "--hid-number") {
      ok = Set(value, 10, kMaxHidNumber, hid.number);
    } else if (option == "--bytes-per-address") {
      ok = Set(value, 10, 2, hid.config.bytesPerAddress) && hid.config.bytesPerAddress >= 1;
    } else if (option == "--region") {
      // The second number is a size, not an end: "800,1000" covers 0x800 to 0x17FF.
      const std::size_t comma = value.find(',');
      HidMemoryRegion region;
      ok = comma != std::string::npos &&
           Set(value.substr(0, comma), 16, 0xFFFFFFFFu, region.address) &&
           Set(value.substr(comma + 1), 16, 0xFFFFFFFFu, region.size) && region.size > 0;
      // Replaces the whole list, so a second --region takes the place of the first and does not
      // add to it. regionGiven then keeps the image's range from overwriting it below.
      hid.config.regions = {region};
      regionGiven = true;
    } else if (option == "--block-ms") {
      ok = Set(value, 10, 600000, hid.config.blockMs);
    } else if (option == "--data-ms") {
      ok = Set(value, 10, 600000, network.dataMs);
    } else if (option == "--erase-ms") {
      ok = Set(value, 10, 600000, hid.config.eraseMs);
      network.eraseMs = hid.config.eraseMs;
    } else if (option == "--ip") {
      // inet_pton wants all four decimal parts, so "127.1" and host names are refused. The parsed
      // form is dropped; the config keeps the text.
      in_addr parsed{};
      ok = inet_pton(AF_INET, value.c_str(), &parsed) == 1;
      network.address = value;
      ipGiven = true;
    } else if (option == "--tag") {
      ok = !value.empty() && value.size() <= 4;
      network.tag = value;
    } else if (option == "--name") {
      ok = !value.empty() && value.size() <= 5;
      network.name = value;
    } else if (option == "--mac") {
      ok = !value.empty() && value.size() <= 17;
      network.mac = value;
    } else if (option == "--unit-id") {
      // The prefix picks the base: "1234" is decimal 1234, while "0x1234" is 4660.
      const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
      ok = Set(value, hex ? 16 : 10, 0xFFFF, network.unitId);
    } else if (option == "--light") {
      // --light alone describes a light source in place of a unit; whether it becomes part of one
      // is settled after the loop, when it is known if --protocol was given.
      ok = SimulatedLightSource::IsModel(value);
      options.light.on = true;
      options.light.config.model = value;
    } else if (option == "--version") {
      ok = Set(value, 10, 0x7FFFFFFF, options.light.config.version);
      versionGiven = true;
    } else if (option == "--com") {
      ok = Set(value, 10, 127, options.comNumber) && options.comNumber >= 1;
    } else if (option == "--com-dir") {
      options.comDir = value;
    } else if (option == "--dump") {
      options.dumpPath = value;
    } else if (option == "--lines") {
      options.linesPath = value;
    } else if (option == "--idle-exit") {
      // The upper limit, 86400 seconds, is one day.
      ok = Set(value, 10, 86400, options.idleExitSeconds);
    } else {
      error = "unknown option " + option;
      return false;
    }
    // The branches above just set `ok`, and this is where they are all reported. A refused value
    // may already be stored by now, which is why the options must not be used after false.
    if (!ok) {
      error = "bad value for " + option + ": " + value;
      return false;
    }
  }
  // With an explicit --protocol the unit itself answers as the light source, so model and version
  // move into its config. Doing this after the loop makes the order of --light, --version and
  // --protocol irrelevant. An image's protocol does not count, so "--image FILE --light Q7B" is a
  // light source alone.
  if (options.light.on && protocolGiven) {
    options.light.unit = true;
    config.lightModel = options.light.config.model;
    config.lightVersion = options.light.config.version;
  }
  // Covers a light source without a unit, and a --version with no --light to belong to. It returns
  // early, so the unit's checks below do not run and faults come from kLightFaults alone; a light
  // source within a unit goes on and uses the unit's fault tables.
  if ((options.light.on || versionGiven) && !options.light.unit) {
    if (!options.light.on) {
      error = "--version is a light source's (--light MODEL)";
      return false;
    }
    if (ipGiven) {
      error = "--ip is for a network unit (protocol 180)";
      return false;
    }
    for (const std::string& fault : faults) {
      if (!ApplyLightFault(fault, options.light.faults, error)) return false;
    }
    return true;
  }
  const bool networkUnit = config.protocol == 180;
  // Unequal means one without the other: protocol 180 lacking --ip, or --ip with another protocol.
  // The protocol may come from the image, so the stored number is tested and not protocolGiven.
  // With --help the mismatch is let through.
  if (networkUnit != ipGiven && !options.help) {
    error = networkUnit ? "a network unit (protocol 180) needs --ip ADDRESS"
                        : "--ip is for a network unit (protocol 180)";
    return false;
  }
  for (const std::string& fault : faults) {
    // Picks one table for all faults by the protocol, so a serial fault such as "busy" is unknown
    // for a network unit.
    if (networkUnit ? !ApplyNetworkFault(fault, options.network.faults, error)
                    : !ApplyFault(fault, options.faults, hid, error)) {
      return false;
    }
  }
  if (networkUnit) {
    // The header's commands, or the options' over them.
    network.enableCommand = config.enableCommand;
    network.rebootCommand = config.rebootCommand;
  }
  // Both numbers would name the same hidraw<N> entry, as with "--hid-number 3 --fault
  // second-device=3". Checked after the faults, since one of them sets the second number.
  if (hid.secondNumber == hid.number) {
    error = "the second HID device needs a number of its own";
    return false;
  }
  // Region 0 covers the image's range (device addresses, as the header gives them).
  if (!regionGiven && config.oldFirmwareFirst &&
      *config.oldFirmwareFirst <= config.oldFirmwareLast) {
    // Both ends are inclusive, hence the + 1: 0x1000 to 0x1FFF gives 0x1000. The sum is done in 64
    // bits because the range 0 to 0xFFFFFFFF has 2^32 addresses, which 32 bits would wrap to 0;
    // the min then caps it at 0xFFFFFFFF.
    const std::uint64_t size = std::uint64_t{config.oldFirmwareLast} - *config.oldFirmwareFirst + 1;
    hid.config.regions = {
        HidMemoryRegion{0x01, *config.oldFirmwareFirst,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu))}};
  }
  // The raw-byte bootloader (1094) sends its ID as a plain 16-bit number; an 8750 unit's
  // bootloader sends none.
  const bool framed = config.protocol != 485 && config.protocol != 1094 && config.protocol != 100 &&
                      config.protocol != 150 && config.protocol != 8750 && config.protocol != 180;
  // Of the numbers --protocol takes, 851, 8512 and 1310 are framed; an image may bring another
  // number, which counts as framed too. A device number above 2047 needs more than the 11 bits
  // left beside the 5-bit revision, so 2048 is refused unless --id-bytes states the bytes
  // outright.
  if (framed && !config.idBytes && config.deviceId > 2047 && !options.help) {
    error = "device ID " + std::to_string(config.deviceId) +
            " cannot be sent in two ID bytes; give --id-bytes LO,HI";
    return false;
  }
  return true;
}

// Tells a bare --version, which asks for the program's own version, from "--version N", which sets
// a light source's. It steps from option to option and jumps over values, so in "--name --version"
// the second word is the name's value and the answer is false.
bool AsksForProgramVersion(const std::vector<std::string>& args) {
  // The switches ParseSimOptions takes without a value; every other option has one.
  const auto isSwitch = [](const std::string& option) {
    // Has to agree with the switches in ParseSimOptions: one missing here would make the walk
    // swallow the argument after it as a value.
    return option == "--help" || option == "-h" || option == "--boot" ||
           option == "--exit-after-run" || option == "--verbose" || option == "-v";
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isSwitch(args[i])) continue;
    // "-1" is a bad light source version, refused as before, not another option.
    const bool valueFollows = i + 1 < args.size() && !args[i + 1].starts_with("--");
    // "--version" at the end or before "--verbose" gives true. "--version 13" and "--version -1"
    // do not, and are left to ParseSimOptions, which accepts the first number and refuses the
    // second.
    if (args[i] == "--version" && !valueFollows) return true;
    ++i;  // its value
  }
  return false;
}

std::string SimUsage() {
  // The fault paragraphs are built from the tables, so a new row appears without an edit here.
  // Protocol numbers, limits and defaults are typed into the literals and have to be changed by
  // hand along with the code. The serial and HID rows are joined before the call to FaultUsage, so
  // they share one --fault paragraph and its column.
  return "usage: tervane-sim [options]\n"
         "Runs one simulated serial unit on a pseudo terminal; prints the terminal's path first.\n"
         "A network unit (protocol 180) runs on sockets instead; it prints its address first.\n"
         "  --image FILE.eec        take protocol, device ID, texts and addresses from an image\n"
         "  --protocol N            485, 851, 8512, 1310, 1094, 100, 150, 8750 or 180\n"
         "  --device-id N           device number the bootloader reports (at most 2047;\n"
         "                          a 1094 image's raw-byte bootloader sends any 16-bit ID)\n"
         "  --revision N            revision in the low ID byte (0-31)\n"
         "  --id-bytes LO,HI        the two ID bytes in hexadecimal, as sent\n"
         "  --boot-version MAJ.MIN  bootloader version\n"
         "  --address AA            the unit's address\n"
         "  --probe TEXT --enable TEXT --reboot TEXT --error-reply TEXT   header texts (\\r: CR)\n"
         "  --password TEXT         the password the enable command must carry\n"
         "  --end-code HEX          D0A: lines end in CR LF, else CR\n"
         "  --start HEX --end HEX   range holding old firmware\n"
         "  --write-block N --erase-block N   bootloader block sizes\n"
         "  --protect HEX-HEX       the bootloader's own area [first, end)\n"
         "  --boot                  start in the bootloader (8750: its HID device is there\n"
         "                          from the start)\n"
         "  --restart-ms N --reply-ms N\n"
         "  control pod (protocols 100 and 150):\n"
         "  --sub-model N           1 DSPA (64 KiB sectors), 2 DSPA5, 3 DSPA5-PLUS, 0 unknown\n"
         "  --nvm-size N            bytes of NVM (default 1048576); a new pod holds 0x00 bytes\n"
         "  --free-bytes N          the free bytes it reports (default: the NVM size)\n"
         "  --sector-size N         sector size of sub-models 2 and 3 (default 4096)\n"
         "  --chunk-ms N            time to write a 128-byte chunk of a download, for which it\n"
         "                          holds the sender with XOFF (default 20)\n"
         "  USB HID bootloader (8750): the application answers on the pty; its reboot command\n"
         "  brings the bootloader (VID 04D8, PID 003C) up after the restart time as a sysfs\n"
         "  entry hidraw<N>/device/uevent and a node hidraw<N> in a FUSE mount; its restart\n"
         "  command (08) takes both away and the application runs again:\n"
         "  --hid-sysfs DIR         sysfs class folder for the entry (default $TERVANE_HID_SYSFS)\n"
         "  --hid-dev DIR           folder the node is mounted at, for the simulator's life\n"
         "                          (default $TERVANE_HID_DEV)\n"
         "  --hid-number N          N of hidraw<N> (default 0)\n"
         "  --bytes-per-address N   1 or 2 (default 1)\n"
         "  --region HEX,HEX        address and size of memory region 0 in device addresses\n"
         "                          (default: the image's start to end address)\n"
         "  --erase-ms N            how long the erase keeps it deaf (default 1500)\n"
         "  --block-ms N            how long it programs each write block, taking no report\n"
         "                          meanwhile (default 1); like USB full speed, it takes and\n"
         "                          sends at most one report a millisecond each way\n" +
         FaultUsage("--fault NAME[=VALUE]", UsageOf(kUnitFaults) + UsageOf(kHidFaults)) +
         "  network unit (180): its application answers the broadcast query (UDP 30303) with "
         "name,\n"
         "  tag and MAC, and takes the enable and reboot commands on TCP 9761; after the reboot\n"
         "  command has dropped the connection its bootloader comes up after the restart time\n"
         "  (default 1500 ms) and answers on the group 230.10.10.11, port 16388, joined on the\n"
         "  interface of its address: power-on discovery, capture, erase (--erase-ms, default\n"
         "  2000), data and finish. --enable and --reboot are the whole lines (without CR LF):\n"
         "  --ip ADDRESS            the unit's address, a local one (127.0.0.2 on loopback)\n"
         "  --tag TAG               up to 4 characters (default T001)\n"
         "  --name NAME             up to 5 characters (default QVLED)\n"
         "  --mac MAC               up to 17 characters (default 00-04-A3-10-20-30)\n"
         "  --unit-id N             the bootloader's unit ID, decimal or 0x hex (default 0x1234)\n"
         "  --data-ms N             how long it works on each data request before it\n"
         "                          acknowledges it, one at a time (default 1)\n" +
         FaultUsage("--fault NAME[=VALUE]", UsageOf(kNetworkFaults)) +
         "  light source (instead of a unit; with --protocol, the unit answers as one too): it\n"
         "  answers the device utility library's \"id\\r\"\n"
         "  with MODEL and \"vv\\r\" with the version, each followed by CR:\n"
         "  --light MODEL           Q7B, Q7A or Q6T\n"
         "  --version N             its software version (default 13)\n" +
         FaultUsage("--fault NAME", UsageOf(kLightFaults)) +
         "  --com N [--com-dir DIR] make DIR/COM<N> (default $TERVANE_COM_DIR) a link to the pty\n"
         "  --dump FILE             write the memory as Intel HEX at exit, and whenever\n"
         "                          SIGUSR1 asks for it (the unit runs on)\n"
         "                          (8750: the HID bootloader's, at byte addresses: device\n"
         "                          address times bytes per address, as the image's records)\n"
         "                          (1094: the 512 rows of program memory as the image lays\n"
         "                          them out, 4 bytes an instruction with a 0x00 phantom byte;\n"
         "                          erased memory reads 0xFF and row 0 starts with the unit's\n"
         "                          own jump into its bootloader; only rows written are dumped)\n"
         "                          (control pod: its NVM as a binary file, from address 0 up\n"
         "                          to the last byte a download reached)\n"
         "                          (180: the update file it received, as a binary file)\n"
         "  --lines FILE            write the upload lines taken (485) at exit\n"
         "  --exit-after-run        exit when the new application is started (8750: after the\n"
         "                          HID bootloader's restart command; 180: after the finish\n"
         "                          request and its reply)\n"
         "  --idle-exit SECONDS     exit after this long without a byte (180: a datagram or a\n"
         "                          connection's bytes)\n"
         "  --verbose               show what the unit hears on the error stream; a control pod\n"
         "                          also reports, at exit, the XOFFs it sent and the bytes that\n"
         "                          came while one was in force (each one lost)\n"
         "  --help                  print this text and end\n"
         "  --version               without N: print tervane-sim's name and version and end\n";
}

}  // namespace tervane::sim
