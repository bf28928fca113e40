/*
 * Joins the Linux back-ends into the one bundle of services the setup window works with. The Wine
 * prefix is read from the environment once, in the constructor, and the file system, registry and
 * user rights are all built on it, so they agree on which prefix is meant. Services() refers to
 * what backEnds_ already holds and creates no back-end.
 */
#include "frontends/setup_machine.h"

#include <utility>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/posix_dynamic_library.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/posix/posix_user_rights.h"
#include "platform/posix/program_folder.h"
#include "platform/posix/real_clock.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/posix/wine_registry.h"

namespace tervane {

struct SetupMachine::BackEnds {
  explicit BackEnds(const platform::WinePrefix& prefix)
      : files(prefix), registry(prefix), rights(prefix) {}

  platform::WineFileSystem files;
  platform::WineRegistry registry;
  platform::PosixProcessRunner processes;
  platform::PosixDynamicLibraries libraries;
  platform::PosixUserRights rights;
  platform::LibXmlFactory xml;
  platform::RealClock clock;
};

SetupMachine::SetupMachine(std::string updaterName)
    : backEnds_(std::make_unique<BackEnds>(platform::WinePrefix::FromEnvironment())),
      programFolder_(platform::ProgramFolder()),
      updaterName_(std::move(updaterName)) {}

// Defined here because unique_ptr can delete BackEnds only where the struct is complete.
SetupMachine::~SetupMachine() = default;

setup::SetupServices SetupMachine::Services() {
  BackEnds& b = *backEnds_;
  return setup::SetupServices{b.files, b.registry, b.processes,    b.libraries, b.rights,
                              b.xml,   b.clock,    programFolder_, updaterName_};
}

}  // namespace tervane
