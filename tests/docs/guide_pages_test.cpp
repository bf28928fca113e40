// The operator's guide as a reader follows it: the options it tells them to type are options
// the programs have, its synopses are the programs' own, its pictures are there, every picture
// kept for it is shown, and every message entry can be found from its index.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = TERVANE_SOURCE_DIR;
const fs::path kBinaryDir = TERVANE_BINARY_DIR;
const fs::path kGuideDir = kSourceDir / "docs" / "guide";
const fs::path kScreenshotDir = kSourceDir / "docs" / "screenshots";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> GuideFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kGuideDir)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Blanks run together and trimmed: a synopsis as wrapped in one place and in another.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What each program says about its options: the terminal programs' and the station's --help,
// the update-many script's --help, and the window's manual page (the window has no --help), its
// "\-" read as "-".
class GuidePagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    help_ = new std::map<std::string, std::string>;
    const std::map<std::string, fs::path> programs = {
        {"tervane-update", kBinaryDir / "frontends" / "terminal" / "tervane-update"},
        {"korvel-imvera-quelar-update",
         kBinaryDir / "frontends" / "terminal" / "korvel-imvera-quelar-update"},
        {"tervane-image", kBinaryDir / "tools" / "tervane-image"},
        {"tervane-sim", kBinaryDir / "sim" / "tervane-sim"},
        {"tervane-station", kBinaryDir / "station" / "tervane-station"},
    };
    for (const auto& [name, path] : programs) {
      const test::ProgramResult result = test::RunProgram({path.string(), "--help"});
      EXPECT_EQ(result.exitStatus, 0) << name << " --help: " << result.output;
      (*help_)[name] = result.output;
    }
    const test::ProgramResult many =
        test::RunProgram({"/bin/bash", (kSourceDir / "tools" / "update-many" / "update-many.sh").string(),
                          "--help"});
    EXPECT_EQ(many.exitStatus, 0) << many.output;
    (*help_)["tervane-update-many"] = many.output;
    std::string page = ReadFile(kSourceDir / "packaging" / "debian" / "man" / "TervaneUpdate.1");
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    (*help_)["TervaneUpdate"] = page;
  }
  static void TearDownTestSuite() {
    delete help_;
    help_ = nullptr;
  }

  static bool Names(const std::string& text, const std::string& option) {
    const std::regex whole("(^|[^A-Za-z0-9-])" + option + "($|[^A-Za-z0-9-])");
    return std::regex_search(text, whole);
  }

  // The program a guide line is about: the one it names (the most specific name first), else
  // the chapter's own program (the station's chapter is about tervane-station throughout), or ""
  // for a line that names none (such as the second line of a wrapped synopsis).
  static std::string ProgramOf(const std::string& line, const fs::path& file) {
    for (const char* name : {"tervane-update-many", "update-many", "korvel-imvera-quelar-update",
                             "tervane-image", "tervane-sim", "tervane-station", "tervane-update",
                             "TervaneUpdate"}) {
      if (line.find(name) != std::string::npos) {
        const std::string program = name;
        return program == "update-many" ? "tervane-update-many" : program;
      }
    }
    if (file.filename().string().find("production-station") != std::string::npos) {
      return "tervane-station";
    }
    return "";
  }

  static std::map<std::string, std::string>* help_;
};

std::map<std::string, std::string>* GuidePagesTest::help_ = nullptr;

// An option the guide tells the reader to type is one the program takes: named in the help of
// the program its line is about, or in some program's help when the line names none. Lines
// about other tools (the firewall's, udev's) are theirs.
TEST_F(GuidePagesTest, EveryOptionTheGuideNamesIsInTheProgramsHelp) {
  static constexpr const char* kOtherTools[] = {"firewall-cmd", "udevadm", "systemctl"};
  static const std::regex option(R"((^|[\s`(\[|])(--[a-z][a-z0-9-]*))");
  std::size_t checked = 0;
  for (const fs::path& file : GuideFiles()) {
    for (const std::string& line : Lines(ReadFile(file))) {
      if (std::any_of(std::begin(kOtherTools), std::end(kOtherTools), [&](const char* tool) {
            return line.find(tool) != std::string::npos;
          })) {
        continue;
      }
      const std::string program = ProgramOf(line, file);
      for (auto it = std::sregex_iterator(line.begin(), line.end(), option);
           it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        ++checked;
        if (!program.empty()) {
          EXPECT_TRUE(Names(help_->at(program), name))
              << file.filename() << ": " << program << " has no " << name << ": " << line;
        } else {
          EXPECT_TRUE(std::any_of(help_->begin(), help_->end(),
                                  [&](const auto& help) { return Names(help.second, name); }))
              << file.filename() << ": no program has " << name << ": " << line;
        }
      }
    }
  }
  EXPECT_GT(checked, 50u);
}

// The guide's synopsis of each terminal program is the usage its --help begins with, line
// wrapping aside.
TEST_F(GuidePagesTest, TheGuidesSynopsesAreTheProgramsUsage) {
  // The guide's indented code blocks, each squeezed to one line.
  std::set<std::string> guideBlocks;
  for (const fs::path& file : GuideFiles()) {
    std::string block;
    for (const std::string& line : Lines(ReadFile(file))) {
      if (line.starts_with("    ")) {
        block.append(line).push_back('\n');
      } else if (!line.empty() || block.empty()) {
        if (!block.empty()) guideBlocks.insert(Squeezed(block));
        block.clear();
      }
    }
    if (!block.empty()) guideBlocks.insert(Squeezed(block));
  }
  for (const std::string program :
       {"tervane-update", "korvel-imvera-quelar-update", "tervane-station"}) {
    const std::string& help = help_->at(program);
    ASSERT_TRUE(help.starts_with("Usage: ")) << help;
    const std::string usage = Squeezed(help.substr(7, help.find("\n\n") - 7));
    EXPECT_TRUE(guideBlocks.contains(usage))
        << "the guide has no synopsis that reads as " << program << "'s --help: " << usage;
  }
}

// Every picture the guide shows is there, and every picture kept for it is shown somewhere.
TEST_F(GuidePagesTest, EveryPictureLinkResolvesAndEveryPictureIsShown) {
  static const std::regex image(R"(!\[[^\]]*\]\(([^)\s]+)\))");
  std::set<fs::path> shown;
  for (const fs::path& file : GuideFiles()) {
    const std::string text = ReadFile(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), image);
         it != std::sregex_iterator(); ++it) {
      const fs::path target = fs::weakly_canonical(kGuideDir / std::string((*it)[1]));
      EXPECT_TRUE(fs::is_regular_file(target))
          << file.filename() << " shows a picture that is not there: " << (*it)[1];
      shown.insert(target);
    }
  }
  std::size_t pictures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kScreenshotDir)) {
    if (!entry.is_regular_file()) continue;
    ++pictures;
    EXPECT_TRUE(shown.contains(fs::weakly_canonical(entry.path())))
        << "the guide does not show " << fs::relative(entry.path(), kSourceDir);
  }
  EXPECT_GT(pictures, 0u);
}

// The message index is made from the troubleshooting chapter: made afresh, it is the one in the
// guide, so every entry (and no other) is listed, A to Z and by code, with a link that leads to
// it.
TEST_F(GuidePagesTest, TheMessageIndexIsTheChaptersOwn) {
  const test::TempFolder dir;
  const std::string index = dir.Path("index.md");
  const test::ProgramResult result = test::RunProgram(
      {"/usr/bin/env", "python3", (kSourceDir / "scripts" / "guide-index.py").string(), index});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(ReadFile(index), ReadFile(kGuideDir / "06-message-index.md"))
      << "docs/guide/06-message-index.md is not made from chapter 5 as it is now: run "
         "scripts/guide-index.py";
  const std::string text = ReadFile(index);
  for (const std::string anchor : {"msg-0", "msg-8", "msg-50", "box-13", "setup-no-unit"}) {
    EXPECT_NE(text.find("(05-troubleshooting.md#" + anchor + ")"), std::string::npos) << anchor;
  }
}

}  // namespace
}  // namespace tervane
