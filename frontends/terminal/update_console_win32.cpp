#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "frontends/terminal/update_console.h"
#include "platform/win32/wide_text.h"

namespace tervane::terminal {
namespace {

// Manual-reset: set by Ctrl+C, Ctrl+Break or the console's close, reset by the loop once it has
// pressed Stop (a box waiting for an answer sees it set and gives up).
HANDLE g_stopEvent = nullptr;
std::atomic<int> g_stopRequests{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // A second request, when the first one's Stop is stuck, ends the program the default way.
      if (g_stopRequests.fetch_add(1) > 0) return FALSE;
      SetEvent(g_stopEvent);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::string> StartConsole(int /*argc*/, char* /*argv*/[]) {
  // Texts are UTF-8 throughout; so is what the console shows and what it reads.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);

  // The command line as UTF-8, so that image paths with any characters reach the updater whole.
  return platform::wide::CommandLineArguments();
}

UpdaterArgumentRewriter DevicePathsAsPorts(UpdaterMachine& /*machine*/,
                                           std::vector<std::string>& /*notes*/) {
  return {};
}

void CatchStopRequests() {
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stopEvent != nullptr) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // Typed or piped lines are read as bytes; "\r\n" ends a line as "\n" does.
  _setmode(_fileno(stdin), _O_BINARY);
}

bool InputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// The progress line redraws itself with VT sequences; a console that cannot take them gets plain
// lines.
bool OutputTakesEscapes() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TerminalInput ConsoleInput() {
  return TerminalInput(_fileno(stdin), static_cast<void*>(g_stopEvent));
}

void WatchStopRequests(UpdaterMachine::Loop& loop, std::function<void()> onStop) {
  if (g_stopEvent == nullptr) return;
  loop.WatchHandle(g_stopEvent, [onStop = std::move(onStop)] {
    ResetEvent(g_stopEvent);
    onStop();
  });
}

}  // namespace tervane::terminal
