#pragma once

#include <string>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/posix_dynamic_library.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/posix/posix_user_rights.h"
#include "platform/posix/real_clock.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/posix/wine_registry.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane {

// The machine both setup assistant programs work on: the Wine prefix of WINEPREFIX (its
// registry hive and drives), child programs, the device library loader, root's rights and the
// XML reader and writer, with this program's own folder as the one place the device library
// and the updater are taken from.
class SetupMachine {
 public:
  // `updaterName`: the updater's file name beside this program.
  explicit SetupMachine(std::string updaterName);
  SetupMachine(const SetupMachine&) = delete;
  SetupMachine& operator=(const SetupMachine&) = delete;

  // The services for the window; they refer to this object, which must outlive the window.
  setup::SetupServices Services();

 private:
  platform::WinePrefix prefix_;
  platform::WineFileSystem files_;
  platform::WineRegistry registry_;
  platform::PosixProcessRunner processes_;
  platform::PosixDynamicLibraries libraries_;
  platform::PosixUserRights rights_;
  platform::LibXmlFactory xml_;
  platform::RealClock clock_;
  std::string programFolder_;
  std::string updaterName_;
};

}  // namespace tervane
