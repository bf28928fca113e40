// The search of the fixed drives for toolbox configurations and the driver information file, and
// the merge of each configuration found, over real trees in a temporary Wine prefix.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/setup/support/setup_test_machine.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUnmerged =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Components>\n"
    "  <Node>\n"
    "    <Name>ReportQuelarVantor</Name>\n"
    "  </Node>\n"
    "  <Node><Name>Other</Name></Node>\n"
    "</Components>\n";

// The text "Quelar Q7A" stands only in an XML comment here, and that is enough for the search to
// count the file as already modified.
constexpr const char* kMerged =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Components>\n"
    "  <!-- Quelar Q7A sections -->\n"
    "</Components>\n";

class FolderSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.CopyInsertFiles();
    dialog_ = std::make_unique<setup::CKorvelImveraQuelarUpdateDlg>(view_, machine_.Services());
  }

  // Returns the folder behind the drive, which Put and ReadFile take as a root, while the dialog
  // names the same files by drive letter and backslashes.
  std::string AddDrive(char letter) { return machine_.AddDrive(letter); }
  static void Put(const std::string& root, const std::string& relative,
                  const std::string& content) {
    WriteFile(root + "/" + relative, content);
  }

  SetupTestMachine machine_;
  ScriptedSetupView view_;
  // Declared last so that it is destroyed first, before the view and the machine it was built
  // with.
  std::unique_ptr<setup::CKorvelImveraQuelarUpdateDlg> dialog_;
};

TEST_F(FolderSearchTest, MergesEveryToolboxConfigurationOnEveryDriveAndNotesTheLastDriverFile) {
  const std::string c = AddDrive('c');
  const std::string d = AddDrive('d');
  // A match needs a folder named Qrk2011, in exactly this case, somewhere above the file, not
  // necessarily as its direct parent. The file name may have a prefix, as in the "Copy of" file.
  Put(c, "Program Files/Qrk2011/Toolbox/QrkComponents_FluoLamp.xml", kUnmerged);
  Put(c, "Program Files/Qrk2011/Copy of QrkComponents_FluoLamp.xml", kUnmerged);
  Put(c, "Other/QrkComponents_FluoLamp.xml", kUnmerged);    // no toolbox folder
  Put(c, "qrk2011/QrkComponents_FluoLamp.xml", kUnmerged);  // other case
  Put(c, "Drivers/Imvera Quelar/cdcQ7B_x64.inf", "");
  Put(d, "Qrk2011/QrkComponents_FluoLamp.xml", kMerged);
  Put(d, "Drivers/Imvera Quelar/cdcQ7B_x64.inf", "");
  Put(d, "Drivers/imvera quelar/cdcQ7B_x64.inf", "");  // other case
  // A link back to the drive's root is not followed.
  ASSERT_EQ(symlink(c.c_str(), (c + "/Program Files/Qrk2011/loop").c_str()), 0);

  dialog_->OnStart();
  const std::string log = dialog_->Log();

  for (const std::string found :
       {"C:\\Program Files\\Qrk2011\\Toolbox\\QrkComponents_FluoLamp.xml",
        "C:\\Program Files\\Qrk2011\\Copy of QrkComponents_FluoLamp.xml"}) {
    // One substring spans all five lines, so they must follow each other without a gap: the backup
    // is announced before the new content is written under the original name.
    EXPECT_THAT(log, HasSubstr("Found a File: " + found +
                               "\r\n"
                               "Found File has not been modified!\r\n"
                               "Backing up original file with -orig in name\r\n"
                               "Copying to Original Filename, adding new sections\r\n"
                               "Completed Processing this file\r\n"));
  }
  EXPECT_THAT(log, HasSubstr("Found a File: D:\\Qrk2011\\QrkComponents_FluoLamp.xml\r\n"
                             "File already modified, continuing search\r\n"));
  // A skipped file would show up here by its path. The comparison is case-sensitive, so "qrk2011"
  // does not match the lines for the Qrk2011 folders.
  EXPECT_THAT(log, Not(HasSubstr("Other")));
  EXPECT_THAT(log, Not(HasSubstr("qrk2011")));
  EXPECT_THAT(log, Not(HasSubstr("loop")));
  EXPECT_THAT(log, HasSubstr("Searching for Imvera Installations on C:\\ Drive\r\n"));
  EXPECT_THAT(log, HasSubstr("Quelar LED Devices are Configured in Korvel Qrk\r\n"));
  // The one box is the closing message of the sequence; an error box from either merge would raise
  // the count. The texts are printed on failure to show which box was extra.
  EXPECT_TRUE(view_.BoxTexts().size() == 1) << ::testing::PrintToString(view_.BoxTexts());

  // Each merged file has its previous content as a backup beside it and is now marked merged.
  for (const std::string& stem :
       std::vector<std::string>{c + "/Program Files/Qrk2011/Toolbox/QrkComponents_FluoLamp",
                                c + "/Program Files/Qrk2011/Copy of QrkComponents_FluoLamp"}) {
    EXPECT_EQ(ReadFile(stem + "-orig.xml"), kUnmerged);
    EXPECT_THAT(ReadFile(stem + ".xml"), HasSubstr("Quelar Q7A"));
  }
  EXPECT_EQ(ReadFile(c + "/Other/QrkComponents_FluoLamp.xml"), kUnmerged);
  EXPECT_EQ(ReadFile(d + "/Qrk2011/QrkComponents_FluoLamp.xml"), kMerged);
  // A file that is already merged is only reported, so it gets no backup either.
  EXPECT_FALSE(machine_.files->FileExists("D:\\Qrk2011\\QrkComponents_FluoLamp-orig.xml"));
  // C: is searched before D:, so the path noted there is replaced by the one on D:; the folder in
  // the other case does not count.
  EXPECT_EQ(dialog_->DriverFile(), "D:\\Drivers\\Imvera Quelar\\cdcQ7B_x64.inf");

  // A second run finds everything merged and touches nothing.
  const std::string merged =
      ReadFile(c + "/Program Files/Qrk2011/Toolbox/QrkComponents_FluoLamp.xml");
  dialog_->OnStart();
  // The first run did log this text, so the check also relies on OnStart beginning with an empty
  // log.
  EXPECT_THAT(dialog_->Log(), Not(HasSubstr("Backing up")));
  EXPECT_EQ(ReadFile(c + "/Program Files/Qrk2011/Toolbox/QrkComponents_FluoLamp.xml"), merged);
}

TEST_F(FolderSearchTest, NoToolboxLeavesTheSearchWithoutLinesAndUnconfigured) {
  Put(AddDrive('c'), "Program Files/Other/readme.txt", "");
  // Calls the walk alone, without the lines OnStart writes around it, so an empty log means that
  // nothing was found.
  dialog_->SearchFolder("C:");
  EXPECT_EQ(dialog_->Log(), "");
  EXPECT_FALSE(dialog_->Configured());
  dialog_->SearchFolder("Q:");  // no such drive: the listing cannot start
  EXPECT_EQ(dialog_->Log(), "");
}

TEST_F(FolderSearchTest, AnEarlierBackupIsKeptAndTheCurrentContentGetsAFurtherOne) {
  const std::string c = AddDrive('c');
  Put(c, "Qrk2011/QrkComponents_FluoLamp.xml", kUnmerged);
  // Takes the usual backup name in advance. The next free name is numbered from 2, and overwriting
  // this file instead would lose the older content for good.
  Put(c, "Qrk2011/QrkComponents_FluoLamp-orig.xml", "<old/>");
  dialog_->SearchFolder("C:");
  EXPECT_THAT(dialog_->Log(), HasSubstr("An earlier backup exists, this file's backup is "
                                        "C:\\Qrk2011\\QrkComponents_FluoLamp-orig-2.xml\r\n"));
  EXPECT_EQ(ReadFile(c + "/Qrk2011/QrkComponents_FluoLamp-orig.xml"), "<old/>");
  EXPECT_EQ(ReadFile(c + "/Qrk2011/QrkComponents_FluoLamp-orig-2.xml"), kUnmerged);
  EXPECT_THAT(ReadFile(c + "/Qrk2011/QrkComponents_FluoLamp.xml"), HasSubstr("Vantor"));
  EXPECT_TRUE(dialog_->Configured());
}

TEST_F(FolderSearchTest, ALinkInPlaceOfTheConfigurationIsNeverReadOrMoved) {
  const std::string c = AddDrive('c');
  // The target lies outside the drive and has content that would be merged in a regular file, so
  // being a link is the only reason to leave it alone.
  Put(machine_.temp.path(), "elsewhere/secret.xml", kUnmerged);
  // symlink does not create parent folders, so the toolbox folder must exist first.
  std::filesystem::create_directories(c + "/Qrk2011");
  ASSERT_EQ(symlink(machine_.temp.Path("elsewhere/secret.xml").c_str(),
                    (c + "/Qrk2011/QrkComponents_FluoLamp.xml").c_str()),
            0);
  dialog_->SearchFolder("C:");
  // The whole log is compared, so no backup or merge line can have slipped in beside the refusal.
  EXPECT_EQ(dialog_->Log(),
            "Found a link, not a file: C:\\Qrk2011\\QrkComponents_FluoLamp.xml, left "
            "unchanged\r\n");
  EXPECT_FALSE(machine_.files->FileExists("C:\\Qrk2011\\QrkComponents_FluoLamp-orig.xml"));
  EXPECT_EQ(ReadFile(machine_.temp.Path("elsewhere/secret.xml")), kUnmerged);
  EXPECT_FALSE(dialog_->Configured());
}

struct BrokenSource {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* content;
};

class BrokenSourceTest : public FolderSearchTest,
                         public ::testing::WithParamInterface<BrokenSource> {};

// None of the sources has the merged marker, so each gets as far as the backup and fails only
// while being copied.
TEST_P(BrokenSourceTest, ACopyThatStopsEarlyPutsTheOriginalBack) {
  const std::string c = AddDrive('c');
  Put(c, "Qrk2011/QrkComponents_FluoLamp.xml", GetParam().content);
  dialog_->SearchFolder("C:");
  EXPECT_THAT(dialog_->Log(),
              HasSubstr("Copying to Original Filename, adding new sections\r\n"
                        "The new sections could not be added, the original file was put back\r\n"
                        "Completed Processing this file\r\n"));
  EXPECT_EQ(ReadFile(c + "/Qrk2011/QrkComponents_FluoLamp.xml"), GetParam().content);
  // Putting the original back uses up the backup, so no -orig file remains beside it.
  EXPECT_FALSE(machine_.files->FileExists("C:\\Qrk2011\\QrkComponents_FluoLamp-orig.xml"));
  EXPECT_FALSE(dialog_->Configured());
}

// Doctype is well-formed XML and is still refused, while Truncated breaks off inside a Name
// element, after some nodes could already have been copied.
INSTANTIATE_TEST_SUITE_P(
    Sources, BrokenSourceTest,
    ::testing::Values(
        BrokenSource{"Doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE Components>\n<Components/>\n"},
        BrokenSource{"Truncated", "<Components>\n  <Node>\n    <Name>ReportQuelarVan"},
        BrokenSource{"NotXml", "this is not a configuration\n"}, BrokenSource{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervane::test
