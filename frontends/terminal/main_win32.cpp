// tervane-update.exe: the firmware updater in a Windows console.

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/terminal/attached_list.h"
#include "frontends/terminal/guide_page.h"
#include "frontends/terminal/run_records.h"
#include "frontends/terminal/terminal_ethernet_dialog_view.h"
#include "frontends/terminal/terminal_input.h"
#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_port_dialog_view.h"
#include "frontends/terminal/terminal_run.h"
#include "frontends/terminal/terminal_window_view.h"
#include "frontends/win32_firewall_manager.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_serial.h"
#include "report/update_report.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/hid/hid_update_path.h"
#include "updater/window/update_window.h"

namespace {

using namespace tervane;
using namespace tervane::terminal;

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

bool IsConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

// The progress line redraws itself with VT sequences; a console that cannot take them gets plain
// lines.
bool ConsoleTakesEscapes() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The command line as UTF-8, so that image paths with any characters reach the updater whole.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
    if (bytes > 1) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
    }
    arguments.push_back(std::move(text));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace

int main() {
  // Texts are UTF-8 throughout; so is what the console shows and what it reads.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);

  const std::vector<std::string> argumentTexts = Utf8Arguments();
  std::vector<const char*> argv;
  for (const std::string& argument : argumentTexts) argv.push_back(argument.c_str());
  TerminalOptions options;
  UpdaterLaunch launch;
  if (const std::optional<int> ended = ReadTerminalCommandLine(
          static_cast<int>(argv.size()), argv.data(), options, launch, std::cout, std::cerr)) {
    return *ended;
  }
  if (options.list) return RunAttachedList(options.network, options.json, std::cout, std::cerr);

  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stopEvent != nullptr) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // Typed or piped lines are read as bytes; "\r\n" ends a line as "\n" does.
  _setmode(_fileno(stdin), _O_BINARY);
  const bool stdinIsTerminal = IsConsole(STD_INPUT_HANDLE);
  const BoxAnswers answers = options.yes       ? BoxAnswers::kYes
                             : options.no      ? BoxAnswers::kNo
                             : stdinIsTerminal ? BoxAnswers::kAsk
                                               : BoxAnswers::kSafeDefault;

  platform::Win32EventLoop loop;
  platform::Win32HidBus hidBus(loop);
  platform::Win32SerialPorts serialPorts;
  // A --hid port with no bootloader on it is a wrong command line: refused before a record is
  // begun or anything opened.
  if (options.hidPort) {
    if (const std::string error =
            CheckHidPortOption(hidBus, serialPorts, *options.hidPort, launch.chosenPort);
        !error.empty()) {
      std::cerr << "tervane-update: " << ToTerminalText(error) << '\n';
      return kExitUsage;
    }
  }
  RunRecords records(loop.clock());
  if (const std::optional<int> ended = BeginUpdateRecords(records, options, launch, std::cerr)) {
    return *ended;
  }
  platform::Win32Network network(loop);
  Win32FirewallManager firewall;
  TerminalInput input(_fileno(stdin), static_cast<void*>(g_stopEvent));
  // With --json stdout is the events' and the text goes to stderr, without a status line.
  TerminalOutput output(std::cout, !options.json && ConsoleTakesEscapes());
  TerminalWindowView view(loop, output, input, answers);
  report::ReportingWindowView reportedView(view, records.events());
  TerminalPortDialogView portView(loop, output, input, stdinIsTerminal);
  TerminalEthernetDialogView ethernetView(loop, output, input, stdinIsTerminal, options.target);

  int status = kExitNotCompleted;
  std::string guide;
  {
    CNvFirmwareUpdaterDlg window(reportedView, portView, loop, serialPorts);
    report::ReportLog(window, records.events());
    portView.Attach(window.comportDlg);
    window.SetHidPath(std::make_unique<HidUpdatePath>(window, &hidBus));
    auto ethernet = std::make_unique<EthernetUpdatePath>(window, network, firewall, ethernetView);
    ethernetView.Attach(ethernet->dialog());
    window.SetEthernetPath(std::move(ethernet));
    view.SetAfterAskedBox([&portView, &ethernetView] {
      portView.Reprompt();
      ethernetView.Reprompt();
    });
    window.ApplyLaunch(launch);
    TerminalUpdateRun run(window, loop);
    if (g_stopEvent != nullptr) {
      loop.WatchHandle(g_stopEvent, [&] {
        ResetEvent(g_stopEvent);
        // The Ethernet dialog's own Stop ends its modal run first (the update is then aborted,
        // code 55); Quit follows from the window's run.
        if (ethernetView.Stop()) {
          loop.Post([&run] { run.Interrupt(); });
          return;
        }
        run.Interrupt();
      });
    }
    status = run.Run();
    const report::RunResult result = report::UpdateResult(window);
    guide = UpdateGuideLink(result, records.events().messages());
    records.End(result, status, guide);
  }
  output.Finish();
  // After the last log line; with --json the end event carries it instead.
  if (!options.json) PrintGuideLine(std::cerr, guide);
  std::cout.flush();
  return status;
}
