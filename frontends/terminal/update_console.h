#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontends/terminal/terminal_input.h"
#include "frontends/terminal/terminal_run.h"
#include "frontends/updater_assembly.h"

// What tervane-update does differently with its console on Linux (update_console_posix.cpp) and
// on Windows (update_console_win32.cpp); main.cpp is the same on both.
namespace tervane::terminal {

// Sets the console up for the updater and returns the command line as UTF-8, the program's name
// first. Windows: the console shows and reads UTF-8, and the arguments come from the wide command
// line, so that image paths with any characters reach the updater whole.
std::vector<std::string> StartConsole(int argc, char* argv[]);

// Device paths given where the updater takes a port, as the ports they are (Linux); with a line
// in `notes` for each port made for a tty the COM map does not have. Windows has none to take.
UpdaterArgumentRewriter DevicePathsAsPorts(UpdaterMachine& machine,
                                           std::vector<std::string>& notes);

// From here on the operator's requests to stop (SIGINT and SIGTERM; Ctrl+C, Ctrl+Break and the
// console's close) are caught instead of ending the program, and stdin is read as bytes.
void CatchStopRequests();

// Whether stdin is a terminal (a console) the operator types at.
bool InputIsTerminal();

// Whether stdout can redraw a status line: a terminal, or a console that takes VT sequences
// (switched on where it can be).
bool OutputTakesEscapes();

// stdin, whose waits for a line give up when the operator asks to stop.
TerminalInput ConsoleInput();

// Calls `onStop` from `loop` at each request to stop; nothing when they cannot be caught.
void WatchStopRequests(UpdaterMachine::Loop& loop, std::function<void()> onStop);

}  // namespace tervane::terminal
