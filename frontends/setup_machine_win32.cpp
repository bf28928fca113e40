/*
 * Joins the Windows back-ends into the bundle of services the setup window works with. The
 * constructor creates them together, with no prefix or other setting to pass on, and Services()
 * refers to those same objects at each call.
 */
#include <utility>

#include "frontends/setup_machine.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_dynamic_library.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_process_runner.h"
#include "platform/win32/win32_program_folder.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_user_rights.h"
#include "platform/win32/xmllite_nodes.h"

namespace tervane {

struct SetupMachine::BackEnds {
  platform::Win32FileSystem files;
  platform::Win32Registry registry;
  platform::Win32ProcessRunner processes;
  platform::Win32DynamicLibraries libraries;
  platform::Win32UserRights rights;
  platform::XmlLiteFactory xml;
  platform::Win32Clock clock;
};

SetupMachine::SetupMachine(std::string updaterName)
    : backEnds_(std::make_unique<BackEnds>()),
      programFolder_(platform::ProgramFolder()),
      updaterName_(std::move(updaterName)) {}

// The destructor has to stay below the definition of BackEnds, since unique_ptr needs the complete
// type to delete it.
SetupMachine::~SetupMachine() = default;

setup::SetupServices SetupMachine::Services() {
  BackEnds& b = *backEnds_;
  return setup::SetupServices{b.files, b.registry, b.processes,     b.libraries,  b.rights,
                              b.xml,   b.clock,    programFolder_, updaterName_};
}

}  // namespace tervane
