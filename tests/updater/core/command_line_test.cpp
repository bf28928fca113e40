#include "updater/core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_message_view.h"

namespace tervane {
namespace {

UpdaterLaunch Launch(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"TervaneUpdate"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

struct ArgumentCase {
  const char* argument;
  int port;              // port number after the argument, starting from 9
  const char* fileName;  // file name after the argument, "" when unchanged
  bool usage;
};

TEST(CommandLineTest, ArgumentClassification) {
  const ArgumentCase cases[] = {
      {"COM5", 5, "", false},
      {"COM255", 255, "", false},
      {"COM0", 0, "", false},  // refused later, when the port cannot be opened
      {"COM999", 999, "", false},
      {"COM-3", -3, "", false},  // scanf's %d takes a sign
      {"COM+4", 4, "", false},
      {"COM 3", 3, "", false},  // and skips white space
      {"COM\t12", 12, "", false},
      {"COM7abc", 7, "", false},  // reading stops at the first non-digit
      {"COM", 9, "", false},      // no number: the earlier port stays
      {"COMx", 9, "", false},
      {"COM-", 9, "", false},
      {"COM 3x", 3, "", false},
      {"COM2147483647", 2147483647, "", false},
      {"COM-2147483648", -2147483647 - 1, "", false},
      {"COM2147483648", 9, "", false},  // out of range: not read
      {"COM99999999999999999999", 9, "", false},
      {"?", 9, "", true},
      {"??", 9, "??.eec", false},
      {"unit", 9, "unit.eec", false},
      {"unit.eec", 9, "unit.eec", false},
      {"unit.EEC", 9, "unit.EEC.eec", false},  // the test is case-sensitive
      {"unit.eec.bak", 9, "unit.eec.bak", false},
      {"COM3.eec", 9, "COM3.eec", false},  // a port argument never mentions ".eec"
      {"com3", 9, "com3.eec", false},
      {"MyCOM.eec", 9, "MyCOM.eec", false},
      {"C:\\Images\\unit.eec", 9, "C:\\Images\\unit.eec", false},
      {"My File Name.eec", 9, "My File Name.eec", false},
      {"", 9, ".eec", false},
  };
  for (const ArgumentCase& c : cases) {
    CCustomCommandLineInfo info;
    info.portNumber = 9;
    info.ParseArgument(c.argument);
    EXPECT_EQ(info.portNumber, c.port) << c.argument;
    EXPECT_EQ(info.fileName, c.fileName) << c.argument;
    EXPECT_EQ(info.fileNameMissing, std::string(c.fileName).empty()) << c.argument;
    EXPECT_EQ(info.usageRequested, c.usage) << c.argument;
    EXPECT_EQ(info.fileNameError, "") << c.argument;
  }
}

TEST(CommandLineTest, InitialValues) {
  const CCustomCommandLineInfo info;
  EXPECT_EQ(info.portNumber, -1);
  EXPECT_EQ(info.fileName, "");
  EXPECT_TRUE(info.fileNameMissing);
  EXPECT_FALSE(info.usageRequested);
}

TEST(CommandLineTest, LastPortAndLastFileNameWin) {
  CCustomCommandLineInfo info;
  for (const char* arg : {"COM2", "a", "COM7", "b.eec", "COMx"}) info.ParseArgument(arg);
  EXPECT_EQ(info.portNumber, 7);
  EXPECT_EQ(info.fileName, "b.eec");
}

struct LaunchCase {
  std::vector<std::string> args;
  bool showUsage;
  bool handOver;
  int port;
  const char* fileName;
  FileNameMode mode;
};

TEST(CommandLineTest, StartupDecisions) {
  const LaunchCase cases[] = {
      // No arguments: the window keeps its defaults and does not start by itself.
      {{}, false, false, -1, "", kFileNameDefault},
      // A lone "?": only the usage box.
      {{"?"}, true, false, -1, "", kFileNameDefault},
      // "?" beside anything else is ignored, and the update starts by itself.
      {{"?", "COM4"}, false, true, 4, "", kFileNameDefault},
      {{"unit", "?"}, false, true, -1, "unit.eec", kFileNameCommandLine},
      {{"?", "?"}, false, true, -1, "", kFileNameDefault},
      // A port alone: the default image file.
      {{"COM5"}, false, true, 5, "", kFileNameDefault},
      // A file alone: no port, the window asks for one.
      {{"C:\\Images\\unit.eec"}, false, true, -1, "C:\\Images\\unit.eec", kFileNameCommandLine},
      // Order does not matter.
      {{"COM28", "My File Name.eec"}, false, true, 28, "My File Name.eec", kFileNameCommandLine},
      {{"My File Name.eec", "COM28"}, false, true, 28, "My File Name.eec", kFileNameCommandLine},
      {{"COM2", "COM7"}, false, true, 7, "", kFileNameDefault},
      // An unreadable port still counts as an argument: automatic start, no port chosen.
      {{"COM"}, false, true, -1, "", kFileNameDefault},
  };
  for (const LaunchCase& c : cases) {
    const UpdaterLaunch launch = Launch(c.args);
    const std::string where =
        "args: " + std::to_string(c.args.size()) + (c.args.empty() ? "" : " first " + c.args[0]);
    EXPECT_EQ(launch.showUsage, c.showUsage) << where;
    EXPECT_EQ(launch.errorMessage, "") << where;
    EXPECT_EQ(launch.RunsWindow(), !c.showUsage) << where;
    EXPECT_EQ(launch.fileNameMode, c.mode) << where;
    if (c.showUsage) continue;
    EXPECT_EQ(launch.handOver, c.handOver) << where;
    EXPECT_EQ(launch.commandLinePort, c.handOver) << where;
    EXPECT_EQ(launch.commandLineFile, c.handOver) << where;
    EXPECT_EQ(launch.chosenPort, c.port) << where;
    EXPECT_EQ(launch.imageFileName, c.fileName) << where;
  }
}

TEST(CommandLineTest, FileNameOfTwoHundredSixtyCharactersIsRefusedNotCut) {
  const std::string fits(255, 'a');  // 259 with ".eec"
  const std::string tooLong(256, 'a');

  const UpdaterLaunch ok = Launch({fits, "COM3"});
  EXPECT_TRUE(ok.RunsWindow());
  EXPECT_EQ(ok.imageFileName, fits + ".eec");

  const UpdaterLaunch refused = Launch({"COM3", tooLong});
  EXPECT_FALSE(refused.RunsWindow());
  EXPECT_FALSE(refused.showUsage);
  EXPECT_FALSE(refused.handOver);
  EXPECT_EQ(refused.errorMessage,
            "The image file name is too long (259 characters at most):\r\n" + tooLong + ".eec");

  // A name that already ends in ".eec" is measured as given.
  EXPECT_TRUE(Launch({std::string(255, 'b') + ".eec"}).RunsWindow());
  EXPECT_FALSE(Launch({std::string(256, 'b') + ".eec"}).RunsWindow());

  // A refused name is not rescued by a later one that fits: the command line is refused whole.
  EXPECT_FALSE(Launch({tooLong, "unit.eec"}).RunsWindow());
  EXPECT_FALSE(Launch({"unit.eec", tooLong}).RunsWindow());
}

TEST(CommandLineTest, FileNameLengthCountsWindowsCharactersNotBytes) {
  // "é" is two UTF-8 bytes but one character; "😀" is four bytes and two UTF-16 units.
  const std::string e = "\xC3\xA9";
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(FileNameFieldLength(""), 0u);
  EXPECT_EQ(FileNameFieldLength("abc"), 3u);
  EXPECT_EQ(FileNameFieldLength(e), 1u);
  EXPECT_EQ(FileNameFieldLength("\xE2\x82\xAC"), 1u);
  EXPECT_EQ(FileNameFieldLength(emoji), 2u);
  EXPECT_EQ(FileNameFieldLength("\x80\x80\x80"), 3u);  // stray bytes are not free

  std::string accented;
  for (int i = 0; i < 255; ++i) accented += e;
  EXPECT_TRUE(Launch({accented}).RunsWindow());  // 510 bytes, 259 characters
  EXPECT_FALSE(Launch({accented + "x"}).RunsWindow());

  std::string emojis;
  for (int i = 0; i < 128; ++i) emojis += emoji;  // 256 units, 260 with ".eec"
  EXPECT_FALSE(Launch({emojis}).RunsWindow());
  EXPECT_TRUE(Launch({emojis.substr(4)}).RunsWindow());
}

TEST(CommandLineTest, UsageTextIsExact) {
  const std::string expected =
      "  Command Line Options: \n\r"
      " 1) COMx where x is the Serial Port number from 1~255\n\r"
      " 2) filename.eec ...user selected file name. \n\r"
      "     --use quotes if there are spaces in the filename\n\r"
      "     --filename cannot contain COM\n\r"
      " 3) order of command line options is not required.\n\r"
      " 4) Use spaces to seperate command line options\n\r"
      " 5) example: COM28 \"My File Name.eec\"";
  EXPECT_EQ(kUsageText, expected);

  test::ScriptedMessageView view;
  ShowUsageBox(view);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, expected);
  EXPECT_EQ(view.boxes[0].style, static_cast<unsigned>(kMbIconInformation));
}

}  // namespace
}  // namespace tervane

namespace tervane {
namespace {

// Options begin with "--" and are never a port or an image file name, in the windows as in the
// terminal: --log takes the service log's name, a lone "--" hands everything after it to the
// updater's own reading, and any other option refuses the command line.
TEST(CommandLineTest, OptionsAreNeverPortsOrFileNames) {
  struct OptionCase {
    std::vector<std::string> args;
    const char* logFile;
    bool refused;
    bool handOver;
    const char* fileName;
    bool usage;
    bool fast = false;
    bool bootloader = false;
  };
  const OptionCase cases[] = {
      {{"--log", "svc.log"}, "svc.log", false, false, "", false},
      {{"--log=svc.log", "COM3", "unit"}, "svc.log", false, true, "unit.eec", false},
      {{"unit", "--log", "COM3.log"}, "COM3.log", false, true, "unit.eec", false},
      {{"--log", "svc.log", "?"}, "svc.log", false, false, "", true},
      {{"--", "--unit"}, "", false, true, "--unit.eec", false},
      {{"--", "--log", "x"}, "", false, true, "x.eec", false},
      {{"--log"}, "", true, false, "", false},
      {{"--log="}, "", true, false, "", false},
      {{"--json", "unit"}, "", true, false, "", false},
      {{"--unit.eec"}, "", true, false, "", false},
      {{"COM3", "--COM4"}, "", true, false, "", false},
      {{"--fast", "COM3", "unit"}, "", false, true, "unit.eec", false, true},
      {{"unit", "--fast", "--log", "svc.log"}, "svc.log", false, true, "unit.eec", false, true},
      {{"--fast"}, "", false, false, "", false, true},
      {{"--fast", "?"}, "", false, false, "", true, true},
      {{"--", "--fast"}, "", false, true, "--fast.eec", false, false},
      {{"--fast=yes"}, "", true, false, "", false},
      {{"--bootloader", "COM3", "unit"}, "", false, true, "unit.eec", false, false, true},
      {{"unit", "--fast", "--bootloader"}, "", false, true, "unit.eec", false, true, true},
      {{"--", "--bootloader"}, "", false, true, "--bootloader.eec", false},
      {{"--bootloader=yes"}, "", true, false, "", false},
      {{"--hid", "1-1.2", "unit"}, "", true, false, "", false},  // tervane-update's own
  };
  for (const OptionCase& c : cases) {
    const UpdaterLaunch launch = Launch(c.args);
    std::string where = "args:";
    for (const std::string& arg : c.args) where += " " + arg;
    EXPECT_EQ(!launch.errorMessage.empty(), c.refused) << where << ": " << launch.errorMessage;
    if (c.refused) {
      EXPECT_FALSE(launch.RunsWindow()) << where;
      continue;
    }
    EXPECT_EQ(launch.logFile, c.logFile) << where;
    EXPECT_EQ(launch.showUsage, c.usage) << where;
    EXPECT_EQ(launch.handOver, c.handOver) << where;
    EXPECT_EQ(launch.imageFileName, c.fileName) << where;
    EXPECT_EQ(launch.fast, c.fast) << where;
    EXPECT_EQ(launch.bootloader, c.bootloader) << where;
  }
}

}  // namespace
}  // namespace tervane
