/*
 * Turns the command line into a launch for the updater and drives the updater window on the event
 * loop until the update has ended. ReadTerminalCommandLine belongs before the run: it gives an
 * exit status when the program has nothing more to do, or fills in what the run needs. Run then
 * leaves the work to the window's steps and watches for their end with a timer of its own. The end
 * check and an interrupt share Quit, which acts only once.
 */
#include "frontends/terminal/terminal_run.h"

#include <string_view>
#include <vector>

#include "frontends/terminal/terminal_output.h"
#include "updater/core/command_line.h"
#include "updater/core/firmware_image.h"
#include "updater/window/serial_update_sequencer.h"
#include "version/version.h"

namespace tervane::terminal {

// A window that is no longer running has ended on whatever path. One that still runs counts as
// ended only on the serial path, and only in one of the two end steps; on another path the check
// waits for running to become false.
bool UpdateEnded(const CNvFirmwareUpdaterDlg& window) {
  if (!window.running) return true;
  return window.activePath == ActivePath::kSerial &&
         (window.UpdateStep == SerialUpdateSequencer::kEnd ||
          window.UpdateStep == SerialUpdateSequencer::kEndAfterRestart);
}

// Starts the window, blocks in the loop and reads the exit status from the window afterwards. How
// the update ended must therefore be recorded in the window before the loop returns, as Interrupt
// does.
int TerminalUpdateRun::Run() {
  window_.OnInitDialog();
  // Without arguments the window waits for Start; a terminal has no button, so the first tick
  // presses it here too (the image is then kvra.eec in the current folder).
  window_.autoStart = true;
  // The period is that of the window's own steps, so about one step falls between two checks;
  // CheckEnd counts on this when it waits for a second sighting.
  loop_.SetTimer(kEndCheckTimerId, CNvFirmwareUpdaterDlg::kStepPeriodMs,
                 [this](platform::EventLoop::TimerId) { CheckEnd(); });
  loop_.Run();
  // Quit has killed the timer already when the end came through it. This call covers a loop that
  // ended in another way, so that no later loop run calls CheckEnd.
  loop_.KillTimer(kEndCheckTimerId);
  return ExitStatusFor(window_);
}

// Stops the run at the operator's wish. While the port selection is open only the dialog is
// cancelled and Quit is not called: the selection runs a nested loop, which has to return before
// the window's own run can end. CheckEnd holds back for the same reason, as the depth is not 1
// until then.
void TerminalUpdateRun::Interrupt() {
  interrupted_ = true;
  window_.RecordEnd(UpdateEnd::kStopped);
  if (window_.comportDlg.isRunning()) {
    window_.comportDlg.OnCancel();
    return;
  }
  Quit();
}

// While autoStart is set the update has yet to start, and a window that is not running yet would
// be taken for one that has finished.
void TerminalUpdateRun::CheckEnd() {
  // Only from the window's own run: a nested run belongs to a dialog that is still open.
  if (quitting_ || window_.autoStart || loop_.Depth() != 1) return;
  if (!UpdateEnded(window_)) {
    // The two sightings must follow each other directly; an end state that is left again starts
    // the count anew.
    endSeen_ = 0;
    return;
  }
  // Seen twice, so that a step tick has come in between and the end step has run (it closes
  // the files and the port, and sets the captions).
  if (++endSeen_ >= 2) Quit();
}

void TerminalUpdateRun::Quit() {
  if (quitting_) return;
  // Set before OnQuit is called, so that a call back into Quit or CheckEnd from there returns at
  // once.
  quitting_ = true;
  loop_.KillTimer(kEndCheckTimerId);
  window_.OnQuit();
}

// Sorts argv into the terminal's own options and the arguments handed on to the updater, which
// keep their order. An error does not stop the parsing: the first one is kept, because each place
// tests that error is still empty before it writes, and later options are still recorded. The
// caller must look at error before it uses anything else.
TerminalOptions ParseTerminalOptions(int argc, const char* const argv[]) {
  TerminalOptions options;
  // The program's name keeps index 0, as in argv. The --list check below relies on this: a size of
  // 1 means that no image or port was given.
  options.updaterArguments.push_back(argc > 0 && argv[0] ? argv[0] : "tervane-update");
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A word with a single dash or none is handed on. After a lone -- every word is, so "--
    // --x.eec" gives the file name --x.eec.
    if (!optionsEnded && argument.starts_with("--")) {
      std::string logError;
      if (argument == "--") {
        // This -- is not handed on itself. A second one no longer passes the test above and
        // becomes an ordinary argument.
        optionsEnded = true;
      } else if (TakeLogOption(argc, argv, i, options.logFile, logError)) {
        if (!logError.empty() && options.error.empty()) options.error = logError;
      } else if (argument == "--help") {
        options.help = true;
      } else if (argument == "--version") {
        options.version = true;
      } else if (argument == "--yes") {
        options.yes = true;
      } else if (argument == "--no") {
        options.no = true;
      } else if (argument == "--list") {
        options.list = true;
      } else if (argument == "--network") {
        options.network = true;
      } else if (argument == "--json") {
        options.json = true;
      } else if (argument == "--fast") {
        options.fast = true;
      } else if (argument == "--bootloader") {
        options.bootloader = true;
      } else if (argument == "--hid" || argument.starts_with("--hid=")) {
        std::string value;
        if (argument == "--hid") {
          // The index moves on with the value, so the loop does not see that word again. When
          // --hid is the last word, value stays empty and the check below reports it.
          if (i + 1 < argc) value = argv[++i];
        } else {
          // Cuts off the six characters of the prefix: --hid=1-1.2 gives 1-1.2.
          value = std::string(argument.substr(std::string_view("--hid=").size()));
        }
        // A second --hid is an error even when it names the same port, because only the presence
        // of an earlier value is tested.
        if (options.hidPort && options.error.empty()) {
          options.error = "--hid can be given once (it names one HID bootloader)";
        }
        if (value.empty() && options.error.empty()) {
          options.error = "--hid needs a USB port path, as tervane-update --list shows it";
        }
        options.hidPort = value;
      } else if (argument == "--target" || argument.starts_with("--target=")) {
        std::string value;
        if (argument == "--target") {
          // Without a following word there is no value to store, so target stays as it was. When
          // --target is given more than once, the last value counts.
          if (i + 1 >= argc) {
            if (options.error.empty()) options.error = "--target needs a tag (or none)";
            continue;
          }
          value = argv[++i];
        } else {
          value = std::string(argument.substr(std::string_view("--target=").size()));
        }
        if (value.empty() && options.error.empty()) {
          options.error = "--target needs a tag (or none)";
        }
        options.target = value;
      } else if (options.error.empty()) {
        options.error = "unknown option " + std::string(argument) +
                        " (a file name that begins with -- goes after a lone --)";
      }
      // A word taken as an option, or refused as an unknown one, must not reach the updater's
      // arguments.
      continue;
    }
    options.updaterArguments.emplace_back(argument);
  }
  // The checks between options wait until the whole line is read, so they hold in whatever order
  // the options were given. Only the first conflict is reported, and only when no earlier error
  // was found.
  if (options.yes && options.no && options.error.empty()) {
    options.error = "--yes and --no cannot both be given";
  }
  // Size counts the program's name, so --list with COM3 gives 2 and is refused.
  if (options.list && options.updaterArguments.size() > 1 && options.error.empty()) {
    options.error = "--list takes no image file or port (it only lists what is attached)";
  }
  if (options.hidPort && options.list && options.error.empty()) {
    options.error = "--list takes no --hid (it shows every HID bootloader's USB port path)";
  }
  if (options.network && !options.list && options.error.empty()) {
    options.error = "--network goes with --list";
  }
  return options;
}

// Rewrites kUsageText, in which "\n\r" separates the lines, with plain line feeds. Each piece gets
// one, including a last piece without a separator: "a\n\rb" becomes "a\nb\n". A separator at the
// very end adds no empty line, as the loop stops once nothing is left.
std::string UsageForTerminal() {
  std::string text;
  for (std::string_view usage = kUsageText; !usage.empty();) {
    const std::size_t end = usage.find("\n\r");
    // With no separator left, end is npos and substr takes all the rest.
    text += usage.substr(0, end);
    text += '\n';
    // The test for npos is needed: npos + 2 wraps round to 1, and the loop would go on, repeating
    // the rest with one character less each time.
    usage = end == std::string_view::npos ? std::string_view{} : usage.substr(end + 2);
  }
  return text;
}

// Nothing derives this text from the parser, so a change to an option, a default or an exit status
// has to be made here by hand as well. The adjacent literals form one string, and each line needs
// its own \n.
const char* const kTerminalHelpText =
    "Usage: tervane-update [--yes | --no] [--target TAG] [--json] [--log FILE] [--fast]\n"
    "                      [--bootloader] [--hid PORTPATH] [COMx | DEVICE] [IMAGE[.eec]]\n"
    "       tervane-update --list [--network] [--json]\n"
    "       tervane-update ?\n"
    "       tervane-update --help | --version\n"
    "\n"
    "Writes the firmware image IMAGE (default kvra.eec in the current folder) into a Quelar\n"
    "light source, as the Tervane Firmware Updater window does, in this terminal. The update\n"
    "starts at once: with no arguments it updates from kvra.eec and asks for the port.\n"
    "\n"
    "Arguments (the updater's own command line, in any order):\n"
    "  COMx          the unit's COM port, x its number; without one the ports present are\n"
    "                listed and one is asked for (this needs a terminal on stdin)\n"
    "  DEVICE        on Linux, a tty device's path (/dev/ttyUSB0, /dev/serial/by-id/...):\n"
    "                the COM port the COM map gives that device, or the device itself\n"
    "                when the map has none; a path that is not a tty is refused\n"
    "  IMAGE         the image file; \".eec\" is appended unless the name contains it\n"
    "  ?             alone: print the command line options and end\n"
    "\n"
    "Options:\n"
    "  --yes         answer Yes (or OK) to every question box\n"
    "  --no          answer No (or Cancel, or OK where OK is the only answer)\n"
    "  --target TAG  for a network unit (protocol 180 images): confirm the unit that answered\n"
    "                with the tag TAG in the Ethernet Connection list as soon as the list is\n"
    "                complete; --target none confirms \"NotInList\" (the unit is found as it\n"
    "                starts in its bootloader). A tag that no unit, or more than one unit,\n"
    "                answered with is not confirmed: it is asked for on the terminal, or\n"
    "                without one the update stops\n"
    "  --hid PORTPATH  for a USB HID unit (protocol 8750 images): update the HID bootloader\n"
    "                on the USB port PORTPATH (as --list shows it, such as 1-1.2) when more\n"
    "                than one is attached. A PORTPATH on which neither a bootloader nor\n"
    "                the given COM port's unit is attached is refused (status 2) before\n"
    "                anything is opened. Without it, with\n"
    "                more than one attached, the one on the USB port of the COM port the\n"
    "                update began on is taken; with none such, \"Make sure only one\n"
    "                Tervane product is connected and powered on to this computer.\"\n"
    "                is shown and nothing is written\n"
    "  --list        print what is attached and end, opening nothing and sending nothing:\n"
    "                the COM ports (with a USB adapter's vendor, product, serial number\n"
    "                and USB port path) and the USB HID bootloaders (with their USB port\n"
    "                paths, for --hid); takes no image or port\n"
    "  --network     with --list: also the network units that answer the broadcast\n"
    "                query within 2 seconds (name, tag, MAC and IP address)\n"
    "  --json        stdout carries the run's events as JSON Lines (one object a line) and\n"
    "                nothing else: start, log (each log line, with its message code),\n"
    "                progress, box (with the answer taken) and end (result: complete, failed,\n"
    "                refused, cancelled or stopped; exit_status; elapsed_s). The log, boxes\n"
    "                and questions go to stderr instead, without the status line. A text\n"
    "                that is not UTF-8 has each bad byte as U+FFFD and all its bytes in hex\n"
    "                in a second field (\"text_hex\" beside \"text\")\n"
    "  --log FILE    append a record of the run to FILE, line by line as it happens: the\n"
    "                date and time, program, version, host, image and its header, port;\n"
    "                every log line with its time; the result and exit status. A FILE that\n"
    "                cannot be written ends the program (status 2) before the unit is touched\n"
    "  --fast        the fast pace: each exchange of the erase, programming and\n"
    "                verification phases starts as soon as the unit has answered the one\n"
    "                before (USB HID, Ethernet, the framed serial bootloaders, 485 lines,\n"
    "                the control pod's chunks; raw-byte rows without waiting for the next\n"
    "                50 ms tick). The same texts, checks, retries and time-outs; the waits\n"
    "                that give a unit time to restart, erase or appear keep their length\n"
    "  --bootloader  the unit is in its bootloader already (an update of it was cut off, or\n"
    "                it starts there): the serial bootloaders (851, 8512, 1310, 1094) are\n"
    "                reached without the application's handshake, as Yes to \"If the unit is\n"
    "                in the bootloader mode already\" does (\"Goto boot loader mode.\").\n"
    "                Refused (status 2) for a 485 upload and a control pod (100, 150),\n"
    "                whose loaders are their applications; USB HID and Ethernet units are\n"
    "                found in their bootloaders without it\n"
    "  --help        print this text and end\n"
    "  --version     print the program's name and version and end\n"
    "  --            the arguments after it are the updater's, even if they begin with --\n"
    "\n"
    "Questions are asked on the terminal when stdin is one. Without a terminal and without\n"
    "--yes or --no, each box is printed with the answer taken: OK, or No, or Cancel.\n"
    "The log is printed line by line; when stdout is a terminal a status line below it shows\n"
    "the progress and the address being processed.\n"
    "\n"
    "Choosing the port on the terminal: type the number of a listed port (or its COM name) to\n"
    "connect to it, t to try later, q or end of input to cancel.\n"
    "Choosing the network unit on the terminal: the details of the units that answer are\n"
    "printed as they come in, then the target list; type the number of a listed entry (a\n"
    "unit's tag, or NotInList) to confirm it, q or end of input to stop. Without a terminal\n"
    "and without --target nothing is chosen: the dialog ends as by its Stop button.\n"
    "Ctrl-C (SIGINT) or SIGTERM presses Stop: the port is closed and the program ends; the\n"
    "unit is left as the last exchange left it. A second Ctrl-C ends the program at once.\n"
    "\n"
    "Exit status:\n"
    "  0    the update completed: \"Update Complete!\", or for a raw-byte bootloader (1094)\n"
    "       the unit reset into its new firmware (\"Rebooting System!\" at the end); or ?,\n"
    "       --help or --version was given\n"
    "  1    the update did not complete: refused, failed, cancelled or stopped\n"
    "  2    the command line could not be used (also: --bootloader with a 485 or control\n"
    "       pod image), or the --json or --log record cannot be kept\n"
    "  130  stopped by Ctrl-C or SIGTERM before it completed\n"
    "\n"
    "A control pod's NVM data file (protocols 100 and 150) is opened by the name the image\n"
    "gives, in the current folder.\n"
    "\n"
    "Environment:\n"
    "  TERVANE_COM_DIR  a folder of COM<n> symlinks to tty devices, the COM ports to use.\n"
    "                   Unset: real UARTs ttyS<k> are COM<k+1>, USB serial adapters\n"
    "                   ttyUSB<k> are COM<k+33>, USB CDC devices ttyACM<k> are COM<k+65>.\n"
    "  TERVANE_HID_SYSFS  the folder listing hidraw<N> devices (default /sys/class/hidraw),\n"
    "                   where a USB HID bootloader (8750 images) is looked for.\n"
    "  TERVANE_HID_DEV  the folder of their hidraw<N> nodes (default /dev).\n"
    "  TERVANE_TTY_SYSFS  the sysfs class folder of tty devices (default /sys/class/tty),\n"
    "                   where a port's USB details are read.\n"
    "\n"
    "The operator's guide, with every message and what to do about it, is installed as\n"
    "/usr/share/doc/tervane/tervane-guide.html on Linux, and as tervane-guide.html beside\n"
    "this program on Windows (C:\\Program Files\\Tervane). After an update that did not\n"
    "complete, a last line on stderr names the guide's section for the failure, such as\n"
    "  See: /usr/share/doc/tervane/tervane-guide.html#group-verify\n"
    "(with --json the end event's \"guide\" field instead).\n";

// Returns an exit status when the program is to end now, and nullopt when it is to go on. The
// order of the tests is the order of precedence: an error comes before --help, --help before
// --version, and both before --list. The updater's arguments are parsed only when none of these
// applies, so launch is left untouched on those returns.
std::optional<int> ReadTerminalCommandLine(int argc, const char* const argv[],
                                           TerminalOptions& options, UpdaterLaunch& launch,
                                           std::ostream& out, std::ostream& err,
                                           const UpdaterArgumentRewriter& rewrite) {
  options = ParseTerminalOptions(argc, argv);
  if (!options.error.empty()) {
    err << "tervane-update: " << options.error << "\nTry tervane-update --help\n";
    return kExitUsage;
  }
  if (options.help) {
    out << kTerminalHelpText;
    return kExitCompleted;
  }
  if (options.version) {
    out << "tervane-update " << Version() << '\n';
    return kExitCompleted;
  }
  // The caller has to test options.list after a nullopt: here launch has not been filled in,
  // unlike at the last return.
  if (options.list) return std::nullopt;
  // The rewriter is optional. It runs before pointers into the strings are taken below, so a
  // change it makes to them cannot leave a pointer dangling.
  if (rewrite) {
    if (const std::string error = rewrite(options.updaterArguments); !error.empty()) {
      err << "tervane-update: " << ToTerminalText(error) << '\n';
      return kExitUsage;
    }
  }
  // Every option is taken by now: what is left is the updater's own, even an argument that
  // begins with -- (given after a lone --), which the lone -- in front keeps a file name.
  std::vector<const char*> arguments;
  // The pointers lead into options.updaterArguments, which must stay unchanged until
  // ParseCommandLine has returned. The words tervane-update, COM3 and --x.eec are passed as
  // tervane-update, --, COM3 and --x.eec.
  for (const std::string& argument : options.updaterArguments) {
    arguments.push_back(argument.c_str());
    // The size is 1 only just after the program's name, so the -- goes in once, at index 1.
    if (arguments.size() == 1) arguments.push_back("--");
  }
  launch = ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  // Parsing replaces the whole of launch, so the terminal's own options have to be copied in after
  // it.
  launch.fast = options.fast;
  launch.bootloader = options.bootloader;
  launch.hidPortPath = options.hidPort.value_or("");
  // Tested before the error message: a launch that asks for the usage text ends as completed,
  // whatever errorMessage holds.
  if (launch.showUsage) {
    out << UsageForTerminal();
    return kExitCompleted;
  }
  if (!launch.errorMessage.empty()) {
    err << "tervane-update: " << ToTerminalText(launch.errorMessage);
    // Keeps the shell's prompt off the message's line without adding an empty line to a message
    // that ends its own.
    if (!launch.errorMessage.ends_with('\n')) err << '\n';
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace tervane::terminal
