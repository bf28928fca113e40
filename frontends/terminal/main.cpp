// tervane-update: the firmware updater in a terminal (a Windows console as tervane-update.exe).

#include <iostream>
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
#include "frontends/terminal/update_console.h"
#include "frontends/updater_assembly.h"

using namespace tervane;
using namespace tervane::terminal;

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments = StartConsole(argc, argv);
  std::vector<const char*> argumentPointers;
  for (const std::string& argument : arguments) argumentPointers.push_back(argument.c_str());

  UpdaterMachine::PlainLoop loop;
  UpdaterMachine machine(loop);
  TerminalOptions options;
  UpdaterLaunch launch;
  std::vector<std::string> portNotes;
  if (const std::optional<int> ended = ReadTerminalCommandLine(
          static_cast<int>(argumentPointers.size()), argumentPointers.data(), options, launch,
          std::cout, std::cerr, DevicePathsAsPorts(machine, portNotes))) {
    return *ended;
  }
  if (options.list) return RunAttachedList(options.network, options.json, std::cout, std::cerr);
  for (const std::string& note : portNotes) std::cerr << "tervane-update: " << note << '\n';

  machine.SetFastPace(launch.fast);
  CatchStopRequests();
  const bool stdinIsTerminal = InputIsTerminal();
  const BoxAnswers answers = options.yes       ? BoxAnswers::kYes
                             : options.no      ? BoxAnswers::kNo
                             : stdinIsTerminal ? BoxAnswers::kAsk
                                               : BoxAnswers::kSafeDefault;

  // A --hid port with no bootloader on it is a wrong command line: refused before a record is
  // begun or anything opened.
  if (options.hidPort) {
    if (const std::string error = CheckHidPortOption(machine.hidBus, machine.serialPorts,
                                                     *options.hidPort, launch.chosenPort);
        !error.empty()) {
      std::cerr << "tervane-update: " << ToTerminalText(error) << '\n';
      return kExitUsage;
    }
  }
  RunRecords records(loop.clock());
  if (const std::optional<int> ended = BeginUpdateRecords(records, options, launch, std::cerr)) {
    return *ended;
  }
  TerminalInput input = ConsoleInput();
  // With --json stdout is the events' and the text goes to stderr, without a status line.
  TerminalOutput output(std::cout, !options.json && OutputTakesEscapes());
  TerminalWindowView view(loop, output, input, answers);
  TerminalPortDialogView portView(loop, output, input, stdinIsTerminal);
  TerminalEthernetDialogView ethernetView(loop, output, input, stdinIsTerminal, options.target);

  int status = kExitNotCompleted;
  std::string guide;
  {
    UpdaterAssembly updater(machine, records.events(), view, portView, ethernetView);
    view.SetAfterAskedBox([&portView, &ethernetView] {
      portView.Reprompt();
      ethernetView.Reprompt();
    });
    updater.window().ApplyLaunch(launch);
    TerminalUpdateRun run(updater.window(), loop);
    WatchStopRequests(loop, [&] {
      // The Ethernet dialog's own Stop ends its modal run first (the update is then aborted,
      // code 55); Quit follows from the window's run.
      if (ethernetView.Stop()) {
        loop.Post([&run] { run.Interrupt(); });
        return;
      }
      run.Interrupt();
    });
    status = run.Run();
    const report::RunResult result = updater.Result();
    guide = UpdateGuideLink(result, records.events().messages());
    records.End(result, status, guide);
  }
  output.Finish();
  // After the last log line; with --json the end event carries it instead.
  if (!options.json) PrintGuideLine(std::cerr, guide);
  std::cout.flush();
  return status;
}
