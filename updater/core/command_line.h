#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/core/message_view.h"

namespace tervane {

// The image file name field holds this many characters, the terminator included.
constexpr std::size_t kMaxFileNameChars = 260;

// The usage box text for a lone "?". Lines are joined by "\n\r" (that order), as operators and
// scripts have always seen it; the last line has no break.
extern const char* const kUsageText;

// Title of the usage box: the program's own name, as the framework's plain boxes are titled.
extern const char* const kUsageTitle;

// Title of the box that refuses an unusable command line.
extern const char* const kCommandLineErrorTitle;

// Reads the updater's arguments one by one; the last port and the last file name win.
class CCustomCommandLineInfo {
 public:
  // Classifies one argument (case-sensitive, first match wins):
  //  - starts with "COM" and contains no ".eec": a port, read as "COM%d" would read it;
  //  - exactly "?": the usage request;
  //  - anything else: the image file name, with ".eec" appended unless it contains ".eec".
  void ParseArgument(std::string_view argument);

  // COM port number; -1 when no port argument gave a number.
  int portNumber = -1;
  // Image file name from the last accepted file-name argument.
  std::string fileName;
  // Cleared when a file-name argument is accepted.
  bool fileNameMissing = true;
  bool usageRequested = false;
  // Set when a file-name argument did not fit the window's file name field; the argument is
  // refused whole rather than cut, since a cut name would silently update from another file.
  // Stays set even if a later file name fits, so the command line as given is never half used.
  std::string fileNameError;
};

// File-name modes handed to the update window.
enum FileNameMode : int {
  kFileNameDefault = 1,      // no file name given: use "kvra.eec"
  kFileNameCommandLine = 2,  // use the file name from the command line
};

// What start-up does with the command line, decided without a window.
struct UpdaterLaunch {
  // A lone "?": show kUsageText in an information box and end without the window.
  bool showUsage = false;

  // Non-empty: the command line cannot be used; show this in an error box and end with a
  // failure status, without the window.
  std::string errorMessage;

  // At least one argument was given: the window takes the fields below and starts the update
  // by itself on its first tick. Otherwise it keeps its own defaults (no port, no automatic
  // start).
  bool handOver = false;
  int chosenPort = -1;
  bool commandLinePort = false;
  bool commandLineFile = false;
  std::string imageFileName;

  // Always handed over.
  FileNameMode fileNameMode = kFileNameDefault;

  // --log FILE: the service log the run appends its record to; "" for none.
  std::string logFile;

  // --fast: exchanges of the data phases follow each other as soon as the unit has answered,
  // instead of one a tick.
  bool fast = false;

  // --bootloader: the operator states that the unit already runs its bootloader (an update cut
  // off before, a unit that starts there). The serial bootloader paths then skip the
  // application's handshake as Yes to the "already in the bootloader" question does; the USB
  // HID and Ethernet paths find their bootloader by themselves and go on as without it.
  bool bootloader = false;

  // tervane-update's --hid PORTPATH: the USB port path (as sysfs names it, e.g. "1-1.2", or a
  // Windows location path) of the HID bootloader to update when more than one is attached;
  // "" for the search's own choice.
  std::string hidPortPath;

  bool RunsWindow() const { return !showUsage && errorMessage.empty(); }
};

// Parses argv (argv[0], the program's name, is skipped) and decides the start-up. An argument
// that begins with "--" is an option, never a port or a file name: "--log FILE" (or
// "--log=FILE") names the service log, "--fast" asks for the fast pace, "--bootloader" says the
// unit is in its bootloader already, a lone "--" makes
// every later argument the updater's own (a file name that begins with "--"), and any other
// such option refuses the command line. Options do not count as arguments: "--log FILE" alone
// starts nothing by itself, and "--log FILE ?" asks for the usage box.
UpdaterLaunch ParseCommandLine(int argc, const char* const argv[]);

// Takes "--log FILE" / "--log=FILE" at argv[i] (advancing i past a separate value) into `file`.
// False when argv[i] is not that option; `error` is set when its value is missing or empty.
bool TakeLogOption(int argc, const char* const argv[], int& i, std::string& file,
                   std::string& error);

// Why --bootloader cannot be used with an image of `protocol`, or "" when it can: the 485
// upload and the control pod's loaders are their units' applications, so there is no bootloader
// to start in.
std::string BootloaderOptionRefusal(std::uint16_t protocol);

// Shows the usage box through `view`.
int ShowUsageBox(MessageView& view);

// Number of characters `text` would take in the Windows file name field: UTF-16 code units of
// the UTF-8 text (characters beyond U+FFFF take two). A stray byte that is not part of a UTF-8
// sequence counts one, so malformed text is never undercounted.
std::size_t FileNameFieldLength(std::string_view text);

}  // namespace tervane
