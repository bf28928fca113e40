#include "frontends/setup_machine.h"

#include <utility>

#include "platform/posix/program_folder.h"

namespace tervane {

SetupMachine::SetupMachine(std::string updaterName)
    : prefix_(platform::WinePrefix::FromEnvironment()),
      files_(prefix_),
      registry_(prefix_),
      programFolder_(platform::ProgramFolder()),
      updaterName_(std::move(updaterName)) {}

setup::SetupServices SetupMachine::Services() {
  return setup::SetupServices{files_, registry_, processes_,     libraries_,  rights_,
                              xml_,   clock_,    programFolder_, updaterName_};
}

}  // namespace tervane
