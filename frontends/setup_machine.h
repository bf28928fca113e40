#pragma once

#include <memory>
#include <string>

#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane {

// The machine both setup assistant programs work on, with this program's own folder as the one
// place the device library and the updater are taken from. On Linux: the Wine prefix of
// WINEPREFIX (its registry hive and drives), child programs, the device library loader, the
// prefix owner's rights (the administrator of a prefix is the user who owns it) and libxml2
// (setup_machine.cpp). On Windows: the machine's own registry, drives,
// child programs, LoadLibraryW, the Administrators access check and XmlLite
// (setup_machine_win32.cpp). The back-ends stay out of this header, so that the windows of
// either system include it alike.
class SetupMachine {
 public:
  // `updaterName`: the updater's file name beside this program.
  explicit SetupMachine(std::string updaterName);
  ~SetupMachine();
  SetupMachine(const SetupMachine&) = delete;
  SetupMachine& operator=(const SetupMachine&) = delete;

  // The services for the window; they refer to this object, which must outlive the window.
  setup::SetupServices Services();

 private:
  struct BackEnds;
  std::unique_ptr<BackEnds> backEnds_;
  std::string programFolder_;
  std::string updaterName_;
};

}  // namespace tervane
