#pragma once

#include <memory>
#include <string>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {

// The machine the setup logic runs on in tests: a temporary Wine prefix without drives (the
// WINEPREFIX while it lives), a start folder that is the current folder while it lives, the
// program's folder, the fakes of the device library, the registry, child programs and user
// rights, and the real Wine file system and libxml2.
class SetupTestMachine {
 public:
  SetupTestMachine();
  ~SetupTestMachine();
  SetupTestMachine(const SetupTestMachine&) = delete;
  SetupTestMachine& operator=(const SetupTestMachine&) = delete;

  setup::SetupServices Services(const std::string& updaterName = "TervaneUpdate");
  // The same services over another file layer (one that wraps `files`, say).
  setup::SetupServices Services(platform::FileSystem& fileLayer,
                                const std::string& updaterName = "TervaneUpdate");

  // A drive letter whose link leads to a fresh folder; that folder.
  std::string AddDrive(char letter);
  // The two insert files, copied into the start folder where the merge takes them from.
  void CopyInsertFiles();

  TempFolder temp;
  std::string prefix;   // temp/prefix
  std::string start;    // temp/start, the current folder
  std::string program;  // temp/program, the program's own folder
  FakeLightSource unit;
  FakeDeviceLibraries libraries{unit};
  platform::MemoryRegistry registry;
  platform::RecordingProcessRunner runner;
  platform::FixedUserRights rights{true};
  platform::VirtualClock clock;
  platform::LibXmlFactory xml;
  std::unique_ptr<platform::WineFileSystem> files;

 private:
  std::string previousDirectory_;
};

// Writes a file, making the folders of its path.
void WriteFile(const std::string& path, const std::string& content);

}  // namespace tervane::test
