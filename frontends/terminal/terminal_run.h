#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontends/terminal/exit_status.h"
#include "platform/event_loop.h"
#include "updater/core/command_line.h"
#include "updater/window/update_window.h"

namespace tervane::terminal {

// After Start: nothing more will happen unless someone presses a button. The update path has
// stopped (running flag clear: refused, cancelled, or the HID, Ethernet or 485 end) or the
// serial sequencer sits in its end step 12 or 36, which it repeats for ever.
bool UpdateEnded(const CNvFirmwareUpdaterDlg& window);

// Runs the window as tervane-update does: Start is pressed by the first tick (there is no
// button to press, so also without arguments), and Quit is pressed as soon as the update has
// ended, so the program ends by itself.
class TerminalUpdateRun {
 public:
  static constexpr platform::EventLoop::TimerId kEndCheckTimerId = 99;

  TerminalUpdateRun(CNvFirmwareUpdaterDlg& window, platform::EventLoop& loop)
      : window_(window), loop_(loop) {}

  // Initialises the window, runs it until it closes and returns the exit status.
  int Run();

  // The Stop button, for SIGINT and SIGTERM: closes the port selection when it is open (as its
  // close box), otherwise presses Quit.
  void Interrupt();

  bool interrupted() const { return interrupted_; }

 private:
  void CheckEnd();
  void Quit();

  CNvFirmwareUpdaterDlg& window_;
  platform::EventLoop& loop_;
  bool interrupted_ = false;
  bool quitting_ = false;
  int endSeen_ = 0;
};

// tervane-update's own options, taken out of the command line before the updater's grammar
// reads the rest.
struct TerminalOptions {
  bool help = false;
  bool version = false;
  bool yes = false;
  bool no = false;
  // --target TAG: the unit to confirm in the Ethernet dialog ("none": "NotInList").
  std::optional<std::string> target;
  // --list: print what is attached and end; --network: with it, the network units too.
  bool list = false;
  bool network = false;
  // --json: standard output carries JSON Lines only.
  bool json = false;
  // --log FILE: the service log the run appends its record to; "" for none.
  std::string logFile;
  // --fast: the fast pace (handed to the updater's own command line).
  bool fast = false;
  // --bootloader: the unit runs its bootloader already (handed to the updater's command line).
  bool bootloader = false;
  // --hid PORTPATH: the USB port path of the HID bootloader to update.
  std::optional<std::string> hidPort;
  // Non-empty: the options cannot be used; print it and end with kExitUsage.
  std::string error;
  // argv[0] and the arguments for ParseCommandLine, in their order.
  std::vector<std::string> updaterArguments;
};

TerminalOptions ParseTerminalOptions(int argc, const char* const argv[]);

// What --help prints.
extern const char* const kTerminalHelpText;

// The usage text of a lone "?" as terminal lines.
std::string UsageForTerminal();

// Rewrites the updater's arguments (argv[0] first) before the updater's grammar reads them, such
// as device paths into port names; "" when they can be used, otherwise why not.
using UpdaterArgumentRewriter = std::function<std::string(std::vector<std::string>& arguments)>;

// The whole command line of tervane-update: its own options, then the updater's grammar. When
// the program ends here (--help, --version, a lone "?", a command line that cannot be used) the
// answer is printed on `out` or `err` and the exit status returned; otherwise nullopt, with
// `options` and `launch` filled (with --list, `launch` is left as it was).
std::optional<int> ReadTerminalCommandLine(int argc, const char* const argv[],
                                           TerminalOptions& options, UpdaterLaunch& launch,
                                           std::ostream& out, std::ostream& err,
                                           const UpdaterArgumentRewriter& rewrite = {});

}  // namespace tervane::terminal
