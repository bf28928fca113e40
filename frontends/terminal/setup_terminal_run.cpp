/*
 * Turns the setup program's command line into options, drives the setup window through one
 * unattended run, and maps the outcome to an exit status and a reported result. Parsing only
 * collects: the caller acts on the error, then on help, then on version, before a window exists.
 * The run calls the window's handlers directly and learns what happened from the view's close and
 * completion flags. The reported result combines the returned status with the same view, so it has
 * to be asked for after the run. The help text is chosen per system at compile time.
 */
#include "frontends/terminal/setup_terminal_run.h"

#include <string_view>

#include "frontends/terminal/terminal_run.h"
#include "updater/core/command_line.h"

namespace tervane::terminal {

// Walks the arguments once, from index 1 because argv[0] is the program, and does not stop at a
// bad one: later flags are still set, while the first error is the one kept. For example, "--json
// foo -x" gives json = true and the error "unexpected argument foo"; the "-x" leaves no trace.
// Without arguments the defaults are returned.
SetupTerminalOptions ParseSetupTerminalOptions(int argc, const char* const argv[]) {
  SetupTerminalOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Declared inside the loop so that each argument starts with an empty error and an earlier
    // failure is not taken for this one's.
    std::string logError;
    // Tried before the plain flags. Once the argument is claimed here, even with an error, the
    // branches below are skipped, so a faulty log option is not reported as an unknown one as
    // well.
    if (TakeLogOption(argc, argv, i, options.logFile, logError)) {
      if (!logError.empty() && options.error.empty()) options.error = logError;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--help") {
      // Only noted here. The caller looks at the error first, so "--help foo" ends as a usage
      // error, and with both --help and --version it prints the help alone.
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (options.error.empty()) {
      // A leading dash decides the wording: "-x" gives "unknown option -x", "foo" gives
      // "unexpected argument foo". The parentheses are needed because + binds tighter than ?:, and
      // without them the argument would be joined to the second wording only.
      options.error = (argument.starts_with("-") ? "unknown option " : "unexpected argument ") +
                      std::string(argument);
    }
  }
  return options;
}

// The status outranks the view: a completed run is reported as complete even if the window also
// asked to close. The flag only tells the unsuccessful endings apart.
report::RunResult SetupResult(const SetupTerminalView& view, int exitStatus) {
  if (exitStatus == kExitCompleted) return report::RunResult::kComplete;
  // With no close request the sequence was started but its final box never appeared, which counts
  // as a failure.
  return view.closeRequested() ? report::RunResult::kRefused : report::RunResult::kFailed;
}

// The view must be the one the window's calls reach, directly or through a wrapper as in the
// program's main, since the status rests on its flags alone. Those flags are set but not cleared,
// so each run needs a fresh view: an old close request would end the next run before Start.
int RunSetupInTerminal(setup::CKorvelImveraQuelarUpdateDlg& window, const SetupTerminalView& view) {
  // Has to come first, because the close request it may leave in the view decides whether Start
  // runs at all.
  window.OnInitDialog();
  // Without this return, Start would go on to change the registry and the configurations of a
  // machine that the opening checks had turned down.
  if (view.closeRequested()) return kExitNotCompleted;
  window.OnStart();
  // The final box counts as completion, not the mere return of OnStart. A step may fail and show
  // its Error box, yet the status is kExitCompleted if the sequence still reaches "Process
  // Completed".
  return view.completed() ? kExitCompleted : kExitNotCompleted;
}

// The options and the first exit status read the same on both systems.
#define SETUP_OPTIONS_HELP                                                                 \
  "Options:\n"                                                                             \
  "  --json      stdout carries the run's events as JSON Lines and nothing else (start,\n" \
  "              log, box, end); the end event has each step's outcome under \"steps\":\n" \
  "              the registry keys, the configurations merged with their backups, the\n"   \
  "              version read, the updater's run and exit status, the driver script.\n"    \
  "              The log and the boxes go to stderr, as does the updater's own output\n"   \
  "  --log FILE  append a record of the run to FILE, line by line as it happens (see\n"    \
  "              tervane-update --help); a FILE that cannot be written ends the program\n" \
  "              with status 2 before the machine is read\n"                               \
  "\n"                                                                                     \
  "Exit status:\n"                                                                         \
  "  0  the run reached its end (\"Process Completed\"), or --help or --version was\n"     \
  "     given; the steps' failures are in the log and the Error lines\n"

// Where the operator's guide is, and the line that points into it after a run that did not
// complete.
#define SETUP_GUIDE_HELP(page)                                                               \
  "The operator's guide, with every text of this program and what to do about it:\n"         \
  "  " page                                                                                  \
  "\n"                                                                                       \
  "After a run that did not complete, a last line on stderr names the guide's section for\n" \
  "the failure, such as \"See: <page>#group-setup-checks\" (with --json the end event's\n"   \
  "\"guide\" field instead).\n"

#ifdef _WIN32
// The pieces are joined into one literal at compile time, so both macros, and the page passed to
// the second, must be string literals. The shared options macro stops after exit status 0; the
// lines for 1 and 2 continue its table and so must follow it directly. A const pointer at
// namespace scope is local to its file by default; the extern declaration in the included header
// is what lets the program's main link to it.
const char* const kSetupTerminalHelpText =
    "Usage: korvel-imvera-quelar-update [--json] [--log FILE]\n"
    "       korvel-imvera-quelar-update --help | --version\n"
    "\n"
    "Prepares this machine's Korvel Imvera for a Quelar Q7B or Q7A light source, as the window\n"
    "\"Quelar Update for Korvel Imvera\" does, in this console. It checks that the device library\n"
    "loads, that it runs with the Administrators' rights and that a Q7B or Q7A is attached; then\n"
    "at once, as Start would: registers the Korvel device classes below HKEY_LOCAL_MACHINE,\n"
    "merges the light sources' sections into every Korvel Qrk configuration\n"
    "(QrkComponents_FluoLamp.xml below a Qrk2011 folder) on the fixed drives, keeping the\n"
    "previous content as QrkComponents_FluoLamp-orig.xml (-orig-2.xml and on when an earlier\n"
    "backup is there), reads the unit's software version, runs tervane-update.exe with the\n"
    "matching image when it is too old, runs the driver script install.cmd, and ends.\n"
    "\n"
    "Nothing is ever read from stdin. Each message box is printed as one line\n"
    "\"<title>: <text>\" and taken as answered OK:\n"
    "  Error: <text>              a check or a step failed (the run goes on where the window's\n"
    "                             would)\n"
    "  Process Completed: <text>  the last line of a run: what to do next\n"
    "\n"
    "Files, all taken from this program's own folder (never from the current folder or the\n"
    "PATH), except where said:\n"
    "  QvLEDUtil.dll       the device utility library: finds the light source on the COM ports\n"
    "                      and reads its version\n"
    "  tervane-update.exe  the firmware updater, started as\n"
    "                        tervane-update.exe <current folder>\\kvra-Q7B.eec COMn\n"
    "                      (kvra-Q7A.eec for a Q7A): the image files are taken from the folder\n"
    "                      the program was started in\n"
    "  QrkComponents_Q7AInsert.xml, QrkComponents_Q7BInsert.xml\n"
    "                      the insert files, read from the current folder: start the program\n"
    "                      in its own folder, where they are delivered\n"
    "  install.cmd         the driver script, run as \"cmd.exe /c install.cmd\" in the folder of\n"
    "                      the driver file cdcQ7B_x64.inf found below an \"Imvera Quelar\"\n"
    "                      folder, or else in the current folder\n"
    "\n" SETUP_OPTIONS_HELP
    "  1  the opening checks failed (no device library, no administrator, no light source)\n"
    "  2  the command line could not be used, or the --json or --log record cannot be kept\n"
    "\n" SETUP_GUIDE_HELP("tervane-guide.html in this program's folder");
#else
// The text for systems other than Windows. Options and exit statuses must stay in step with the
// text above, since one parser serves both; the prefix's ownership, the file names and the
// Environment section differ. The caller prints the text as it stands, so the final newline has to
// come from the text itself, here through the guide macro.
const char* const kSetupTerminalHelpText =
    "Usage: korvel-imvera-quelar-update [--json] [--log FILE]\n"
    "       korvel-imvera-quelar-update --help | --version\n"
    "\n"
    "Prepares this machine's Korvel Imvera (running under Wine) for a Quelar Q7B or Q7A light\n"
    "source, as the window \"Quelar Update for Korvel Imvera\" does, in this terminal. It checks\n"
    "that the device library loads, that it runs as the user who owns the Wine prefix (the\n"
    "imaging software's user, who administers the prefix as Wine sees it: no sudo) and may\n"
    "write its registry, and that a Q7B or Q7A is attached; for anyone else, root included, a\n"
    "log line names the prefix and its owner. Then at once, as Start would: registers the\n"
    "Korvel device classes in the prefix's registry, merges the light sources' sections into\n"
    "every Korvel Qrk configuration (QrkComponents_FluoLamp.xml below a Qrk2011 folder) on the\n"
    "prefix's fixed drives, keeping the previous content as QrkComponents_FluoLamp-orig.xml\n"
    "(-orig-2.xml and on when an earlier backup is there), reads the unit's software version,\n"
    "runs tervane-update with the matching image when it is too old, runs the driver script\n"
    "install.cmd, and ends.\n"
    "\n"
    "Nothing is ever read from stdin. The log is printed as it grows, with Unix line ends.\n"
    "Each message box is printed as one line \"<title>: <text>\" and taken as answered OK:\n"
    "  Error: <text>              a check or a step failed (the run goes on where the window's\n"
    "                             would)\n"
    "  Process Completed: <text>  the last line of a run: what to do next\n"
    "\n"
    "Files, all taken from this program's own folder (never from the current folder or the\n"
    "PATH), except where said:\n"
    "  libQvLEDUtil.so  the device utility library: finds the light source through the COM map\n"
    "                   (TERVANE_COM_DIR, as for tervane-update) and reads its version\n"
    "  tervane-update   the firmware updater, started as\n"
    "                     tervane-update <current folder>/kvra-Q7B.eec COMn\n"
    "                   (kvra-Q7A.eec for a Q7A): the image files are taken from the folder\n"
    "                   the program was started in. Its own questions go to this terminal\n"
    "                   when stdin is one (see tervane-update --help)\n"
    "  QrkComponents_Q7AInsert.xml, QrkComponents_Q7BInsert.xml\n"
    "                   the insert files: the device sections merged into each configuration.\n"
    "                   They are read from the current folder: start the program in its own\n"
    "                   folder, where they are delivered\n"
    "  install.cmd      the driver script, run as \"wine cmd /c install.cmd\" (wine from the\n"
    "                   PATH) in the folder of the driver file cdcQ7B_x64.inf found below an\n"
    "                   \"Imvera Quelar\" folder, or else in the current folder\n"
    "\n" SETUP_OPTIONS_HELP
    "  1  the opening checks failed (no device library, not the prefix's owner, no light\n"
    "     source attached)\n"
    "  2  the command line could not be used, or the --json or --log record cannot be kept\n"
    "\n"
    "Environment:\n"
    "  WINEPREFIX       the Wine prefix whose registry (system.reg) and drives (dosdevices/)\n"
    "                   are prepared; default ~/.wine. While that prefix's wineserver runs it\n"
    "                   owns the registry: the registry steps then fail (their log lines say\n"
    "                   why), so end it first with wineserver -k\n"
    "  TERVANE_COM_DIR  a folder of COM<n> symlinks to tty devices, the COM ports to use\n"
    "\n" SETUP_GUIDE_HELP("/usr/share/doc/tervane/tervane-guide.html");
#endif
#undef SETUP_OPTIONS_HELP
#undef SETUP_GUIDE_HELP

}  // namespace tervane::terminal
