// The version: how a configure reads it, and every command-line program's --version, which
// prints its name and the build's version on one line and does nothing else (no port, prefix or
// image is looked at).
#include "version/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

TEST(VersionOption, EachProgramPrintsItsNameAndTheBuildsVersionAndEnds) {
  ASSERT_TRUE(std::regex_match(Version(), std::regex("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){2}")))
      << Version();

  test::TempFolder dir;
  // Anything that looked further would find a prefix and ports to work on here, and say so.
  const std::string prefix = dir.Path("prefix");
  const std::string comDir = dir.Path("com");
  std::filesystem::create_directory(comDir);
  const std::string missingImage = dir.Path("missing.eec");

  struct Case {
    std::string program;  // in the build tree
    std::string name;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"frontends/terminal/tervane-update", "tervane-update", {"--version"}},
      // Beside a whole update's arguments: the update does not start.
      {"frontends/terminal/tervane-update",
       "tervane-update",
       {"--yes", "COM3", missingImage, "--version"}},
      {"frontends/terminal/korvel-imvera-quelar-update",
       "korvel-imvera-quelar-update",
       {"--version"}},
      {"tools/tervane-image", "tervane-image", {"--version"}},
      {"sim/tervane-sim", "tervane-sim", {"--version"}},
      // The image named beside it is not opened; --version N stays the light source's.
      {"sim/tervane-sim", "tervane-sim", {"--image", missingImage, "--version"}},
      {"sim/tervane-sim", "tervane-sim", {"--version", "--light", "Q7B", "--com", "3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    const std::string path = TERVANE_BINARY_DIR "/" + c.program;
    arguments.insert(arguments.begin(), path);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " " + argument;
    SCOPED_TRACE(c.name + shown);
    const test::ProgramResult result = test::RunProgram(
        arguments, {{"WINEPREFIX", prefix}, {"TERVANE_COM_DIR", comDir}}, "", dir.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, c.name + " " + Version() + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(prefix));
  EXPECT_TRUE(std::filesystem::is_empty(comDir));
}

TEST(VersionOption, EachProgramsHelpMentionsIt) {
  for (const std::string program :
       {"frontends/terminal/tervane-update", "frontends/terminal/korvel-imvera-quelar-update",
        "tools/tervane-image", "sim/tervane-sim"}) {
    SCOPED_TRACE(program);
    const test::ProgramResult help = test::RunProgram({TERVANE_BINARY_DIR "/" + program, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.output.find("--version"), std::string::npos);
  }
}

// The configure's reading, run as a script: the environment's TERVANE_VERSION over the file, and
// a version that is not X.Y.Z stops it with a message that names the value and where it came
// from.
TEST(VersionConfigure, EnvironmentOverridesTheFileAndOnlyXYZIsTaken) {
  test::TempFolder dir;
  const struct {
    std::string file;
    std::string environment;  // "": not set
    std::string taken;        // "": refused
  } cases[] = {
      {"1.0.0\n", "", "1.0.0"},
      {"4.5.6", "", "4.5.6"},
      {"1.0.0\n", "2.3.4", "2.3.4"},
      {"1.0.0\n", "0.0.65535", "0.0.65535"},
      {"1.2\n", "", ""},
      {"1.0.0.0\n", "", ""},
      {"\n", "", ""},
      {"1.0.0\n", "1.2", ""},
      {"1.0.0\n", "01.0.0", ""},
      {"1.0.0\n", "1.2.3-rc1", ""},
      {"1.0.0\n", "v1.2.3", ""},
      {"1.0.0\n", "1.65536.0", ""},
      {"1.0.0\n", " 1.2.3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("file '" + c.file + "', TERVANE_VERSION '" + c.environment + "'");
    const std::string file = dir.Path("VERSION");
    std::ofstream(file, std::ios::trunc) << c.file;
    const test::ProgramResult result =
        test::RunProgram({TERVANE_CMAKE_COMMAND, "-DTERVANE_VERSION_FILE=" + file, "-P",
                          TERVANE_SOURCE_DIR "/version/version.cmake"},
                         {{"TERVANE_VERSION", c.environment}});
    if (!c.taken.empty()) {
      EXPECT_EQ(result.exitStatus, 0) << result.output;
      EXPECT_EQ(result.output, "-- version: " + c.taken + "\n");
      continue;
    }
    EXPECT_NE(result.exitStatus, 0);
    const std::string value =
        c.environment.empty() ? c.file.substr(0, c.file.find('\n')) : c.environment;
    EXPECT_NE(result.output.find("The version '" + value + "'"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(c.environment.empty() ? "the file " + file
                                                       : "TERVANE_VERSION in the environment"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("X.Y.Z"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace tervane
