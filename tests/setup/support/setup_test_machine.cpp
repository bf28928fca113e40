/*
 * Builds a throwaway environment on disk and in the process, and undoes the process part at the
 * end. The constructor makes the folders, enters the start folder and sets WINEPREFIX, then
 * creates the file system over the prefix; Services bundles that with the fakes for the code under
 * test. The current folder and the environment belong to the whole process, so two machines alive
 * at once would disturb each other.
 */
#include "tests/setup/support/setup_test_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/posix/wine_prefix.h"

namespace tervane::test {

SetupTestMachine::SetupTestMachine()
    : prefix(temp.Path("prefix")), start(temp.Path("start")), program(temp.Path("program")) {
  char buffer[PATH_MAX];
  // If the current folder can't be determined, the destructor still has a place to return to.
  previousDirectory_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
  for (const std::string& dir : {prefix + "/dosdevices", start, program}) {
    std::filesystem::create_directories(dir);
  }
  EXPECT_EQ(chdir(start.c_str()), 0);
  setenv("WINEPREFIX", prefix.c_str(), 1);
  files = std::make_unique<platform::WineFileSystem>(platform::WinePrefix(prefix));
}

SetupTestMachine::~SetupTestMachine() {
  // Members are destroyed after this body, so the process has left the start folder before temp
  // goes.
  EXPECT_EQ(chdir(previousDirectory_.c_str()), 0);
  unsetenv("WINEPREFIX");
}

setup::SetupServices SetupTestMachine::Services(const std::string& updaterName) {
  return Services(*files, updaterName);
}

setup::SetupServices SetupTestMachine::Services(platform::FileSystem& fileLayer,
                                                const std::string& updaterName) {
  return setup::SetupServices{fileLayer, registry, runner,  libraries,  rights,
                              xml,       clock,    program, updaterName};
}

std::string SetupTestMachine::AddDrive(char letter) {
  const std::string folder = temp.Path(std::string("drive_") + letter);
  std::filesystem::create_directories(folder);
  // AddDrive('c') links dosdevices/c: to temp/drive_c. Adding the same letter twice fails here,
  // because the link already exists.
  EXPECT_EQ(symlink(folder.c_str(), (prefix + "/dosdevices/" + letter + ":").c_str()), 0);
  return folder;
}

void SetupTestMachine::CopyInsertFiles() {
  for (const char* name : {"QrkComponents_Q7AInsert.xml", "QrkComponents_Q7BInsert.xml"}) {
    WriteFile(start + "/" + name,
              ReadFile(std::string(TERVANE_SOURCE_DIR) + "/setup/data/" + name));
  }
}

void WriteFile(const std::string& path, const std::string& content) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  // The temporary stream closes at the end of this statement, so the content is in the file on
  // return; an existing file is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace tervane::test
