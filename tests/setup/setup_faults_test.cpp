// The setup sequence under file faults: a full disk, a short write, a read error, a flush or a
// close that fails, a file that vanishes, a configuration that is no XML and a folder link that
// leads back into its tree, injected through a file layer over a temporary Wine prefix.
// Whatever happens, the host software's configuration is left either as it was or wholly
// merged, its backup holds its previous content, each failure says so, and the sequence runs to
// its end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/faulty_file_system.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/setup/support/setup_test_machine.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {
namespace {

using platform::FileCall;
using platform::FileFault;
using platform::LinkListing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfiguration = "Qrk2011/QrkComponents_FluoLamp.xml";
constexpr const char* kBackup = "Qrk2011/QrkComponents_FluoLamp-orig.xml";
// Path parts that tell the files apart: the configuration, its backup, the first insert file.
constexpr const char* kOnFile = "FluoLamp.xml";
constexpr const char* kOnBackup = "-orig.xml";
constexpr const char* kOnInsert = "Q7AInsert.xml";
// Reads hand out this much at most, so that the nth read is somewhere inside a document.
constexpr std::uint32_t kReadChunk = 256;
// In place of `nth`: the last write of a merge without faults (the flush as the writer goes).
constexpr int kLastWrite = -1;

constexpr const char* kPutBack =
    "The new sections could not be added, the original file was put back\r\n";
constexpr const char* kFinalBox =
    "Quelar Q7x Support for Korvel Imvera Varn Upgrade Completed. Turn Off and On the Q7x "
    "Device. Add the Q7x Device using the Qrk Configuration program and select the  Port.";

// A configuration of some 16 KiB whose anchored Node ends a little before 4 KiB: the writer's
// first flush (at 4 KiB) comes while the first insert file is copied, the later ones after the
// sections.
std::string Configuration() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Components>\n";
  bool anchored = false;
  for (int i = 0; i < 150; ++i) {
    if (!anchored && xml.size() > 3500) {
      xml += "  <Node>\n    <Name>ReportQuelarVantor</Name>\n  </Node>\n";
      anchored = true;
    }
    xml += "  <Node>\n    <Name>Lamp " + std::to_string(i) + "</Name>\n    <Settings port=\"COM" +
           std::to_string(i % 9 + 1) + "\">&lt;default&gt; &amp; more</Settings>\n  </Node>\n";
  }
  return xml + "</Components>\n";
}

enum class Source { kConfiguration, kMerged, kBytes, kEmpty, kTruncated };

std::string SourceText(Source source, const std::string& merged) {
  switch (source) {
    case Source::kConfiguration:
      return Configuration();
    case Source::kMerged:
      return merged;
    case Source::kBytes: {
      static const char kBytes[] = "\x00\xff\x13 PK\x03\x04 not a configuration\x00";
      return std::string(kBytes, sizeof kBytes - 1);
    }
    case Source::kEmpty:
      return "";
    case Source::kTruncated:
      return Configuration().substr(0, 9000);
  }
  return "";
}

// What the configuration and its backup hold after the run.
enum class Outcome {
  kUnchanged,   // the file as it was, no backup
  kMerged,      // the whole merged file, the backup holds the file as it was
  kBackupKept,  // the file could not be put back: the backup holds the file as it was
  kGone,        // someone else removed the file; nothing was made in its place
  kWithoutQ7A,  // merged without the first insert file's sections, the backup as for kMerged
};

struct FaultRow {
  const char* name;
  Source source;
  std::vector<FileFault> faults;
  Outcome outcome;
  std::vector<std::string> boxes;  // the error boxes, in order, before the final box
  std::string logLine;             // a line the log must hold
  const char* vanish = nullptr;    // removed (path from the drive) when the first fault strikes
  LinkListing links = LinkListing::kAsGiven;
  const char* link = nullptr;  // a link made here to the drive's root (named self: to itself)
};

FileFault Fault(FileCall call, const char* pathPart, int nth, std::uint32_t error,
                std::uint32_t bytes = 0, bool sticky = false) {
  FileFault fault;
  fault.call = call;
  fault.pathPart = pathPart;
  fault.nth = nth;
  fault.sticky = sticky;
  fault.error = error;
  fault.bytes = bytes;
  return fault;
}

const std::string kWriteFailed = "Error writing WriteNodeShallow, error is ";
const std::string kMissingFile = "Error creating file reader, error is 80070002";
const std::string kCannotRead = "The file could not be read, file left unchanged\r\n";

// One row a line or two, as a table reads.
// clang-format off
const FaultRow kRows[] = {
    {"NoFault", Source::kConfiguration, {}, Outcome::kMerged, {},
     "Completed Processing this file\r\n"},

    // A full disk, and writes cut short without a word.
    // The first flush, while the first insert file is copied: one box, the copy stops there.
    {"DiskFullInTheSections", Source::kConfiguration,
     {Fault(FileCall::kWrite, kOnFile, 1, platform::kErrorDiskFull, 1000)}, Outcome::kUnchanged,
     {kWriteFailed + "80070070"}, kPutBack},
    {"DiskFullAfterTheSections", Source::kConfiguration,
     {Fault(FileCall::kWrite, kOnFile, 2, platform::kErrorHandleDiskFull)}, Outcome::kUnchanged,
     {kWriteFailed + "80070027"}, kPutBack},
    {"DiskFullAtTheLastFlush", Source::kConfiguration,
     {Fault(FileCall::kWrite, kOnFile, kLastWrite, platform::kErrorDiskFull, 17)},
     Outcome::kUnchanged, {}, kPutBack},
    {"ShortWrite", Source::kConfiguration, {Fault(FileCall::kWrite, kOnFile, 1, 0, 10)},
     Outcome::kUnchanged, {kWriteFailed + "80004005"}, kPutBack},
    {"ShortLastWrite", Source::kConfiguration,
     {Fault(FileCall::kWrite, kOnFile, kLastWrite, 0, 10)}, Outcome::kUnchanged, {}, kPutBack},
    {"NoRoomForTheNewFile", Source::kConfiguration,
     {Fault(FileCall::kCreateForWriting, kOnFile, 1, platform::kErrorDiskFull)},
     Outcome::kUnchanged, {"Error creating file writer, error is 80070070"}, kPutBack},
    {"DiskFullAndTheFileCannotBePutBack", Source::kConfiguration,
     {Fault(FileCall::kWrite, kOnFile, 1, platform::kErrorDiskFull, 1000),
      Fault(FileCall::kReplaceFile, kOnFile, 1, platform::kErrorAccessDenied)},
     Outcome::kBackupKept, {kWriteFailed + "80070070"},
     "The new sections could not be added, the original file is kept as "
     "C:\\Qrk2011\\QrkComponents_FluoLamp-orig.xml\r\n"},
    // Failures that show only when the merged file is forced to the disk or closed.
    {"FlushFails", Source::kConfiguration,
     {Fault(FileCall::kFlush, kOnFile, 1, platform::kErrorWriteFault)}, Outcome::kUnchanged, {},
     kPutBack},
    {"DiskFullAtTheFlush", Source::kConfiguration,
     {Fault(FileCall::kFlush, kOnFile, 1, platform::kErrorDiskFull)}, Outcome::kUnchanged, {},
     kPutBack},
    {"DiskFullAtTheClose", Source::kConfiguration,
     {Fault(FileCall::kClose, kOnFile, 1, platform::kErrorDiskFull)}, Outcome::kUnchanged, {},
     kPutBack},
    {"CloseFailsAndTheFileCannotBePutBack", Source::kConfiguration,
     {Fault(FileCall::kClose, kOnFile, 1, platform::kErrorWriteFault),
      Fault(FileCall::kReplaceFile, kOnFile, 1, platform::kErrorAccessDenied)},
     Outcome::kBackupKept, {},
     "The new sections could not be added, the original file is kept as "
     "C:\\Qrk2011\\QrkComponents_FluoLamp-orig.xml\r\n"},
    {"BackupRefused", Source::kConfiguration,
     {Fault(FileCall::kMoveFile, kOnFile, 1, platform::kErrorAccessDenied)}, Outcome::kUnchanged,
     {}, "The file could not be backed up (error 5), file left unchanged\r\n"},

    // Read errors: in the merge, in the marker scan, in an insert file.
    {"ReadErrorInTheMerge", Source::kConfiguration,
     {Fault(FileCall::kRead, kOnBackup, 20, platform::kErrorReadFault)}, Outcome::kUnchanged, {},
     kPutBack},
    {"BackupEndsEarlyInTheMerge", Source::kConfiguration,
     {Fault(FileCall::kRead, kOnBackup, 20, 0)}, Outcome::kUnchanged, {}, kPutBack},
    {"BackupUnreadable", Source::kConfiguration,
     {Fault(FileCall::kRead, kOnBackup, 1, platform::kErrorReadFault, 0, true)},
     Outcome::kUnchanged, {}, kPutBack},
    {"ReadErrorInTheScan", Source::kConfiguration,
     {Fault(FileCall::kRead, kOnFile, 10, platform::kErrorReadFault)}, Outcome::kUnchanged, {},
     kCannotRead},
    // A merged file whose scan stops before the marker must not get the sections twice.
    {"ReadErrorInTheScanOfAMergedFile", Source::kMerged,
     {Fault(FileCall::kRead, kOnFile, 2, platform::kErrorReadFault)}, Outcome::kUnchanged, {},
     kCannotRead},
    {"ReadErrorAtTheStartOfAnInsertFile", Source::kConfiguration,
     {Fault(FileCall::kRead, kOnInsert, 1, platform::kErrorReadFault)}, Outcome::kUnchanged, {},
     kPutBack},
    {"ReadErrorInsideAnInsertFile", Source::kConfiguration,
     {Fault(FileCall::kRead, kOnInsert, 3, platform::kErrorReadFault)}, Outcome::kUnchanged, {},
     kPutBack},
    {"InsertFileEndsEarly", Source::kConfiguration, {Fault(FileCall::kRead, kOnInsert, 3, 0)},
     Outcome::kUnchanged, {}, kPutBack},

    // The configuration vanishes after the walk found it.
    {"VanishesBeforeTheScan", Source::kConfiguration,
     {Fault(FileCall::kOpenForReading, kOnFile, 1, 0)}, Outcome::kGone, {kMissingFile},
     kCannotRead, kConfiguration},
    {"VanishesBeforeTheBackup", Source::kConfiguration,
     {Fault(FileCall::kMoveFile, kOnFile, 1, 0)}, Outcome::kGone, {},
     "The file could not be backed up (error 2), file left unchanged\r\n", kConfiguration},
    // An insert file that cannot be opened is left out after its box; the other one goes in.
    {"InsertFileVanishes", Source::kConfiguration,
     {Fault(FileCall::kOpenForReading, kOnInsert, 1, 0)}, Outcome::kWithoutQ7A, {kMissingFile},
     "Completed Processing this file\r\n", "../start/QrkComponents_Q7AInsert.xml"},
    {"FolderCannotBeListed", Source::kConfiguration,
     {Fault(FileCall::kListFolder, "Qrk2011", 1, platform::kErrorAccessDenied)},
     Outcome::kUnchanged, {},
     "Quelar LED Devices could not be Configured on this computer\r\n"},

    // Configurations that are no XML.
    {"ArbitraryBytes", Source::kBytes, {}, Outcome::kUnchanged, {}, kPutBack},
    {"EmptyFile", Source::kEmpty, {}, Outcome::kUnchanged, {}, kPutBack},
    {"TruncatedXml", Source::kTruncated, {}, Outcome::kUnchanged, {}, kPutBack},

    // A folder link back to the toolbox folder's parent, listed as a link to a folder, as a
    // plain folder, and a link that leads to itself.
    {"LinkToTheParentListedAsALink", Source::kConfiguration, {}, Outcome::kMerged, {},
     "Completed Processing this file\r\n", nullptr, LinkListing::kLinkedFolders,
     "Qrk2011/loop"},
    {"LinkToTheParentListedAsAFolder", Source::kConfiguration, {}, Outcome::kMerged, {},
     "Completed Processing this file\r\n", nullptr, LinkListing::kUnmarkedFolders,
     "Qrk2011/loop"},
    {"LinkToItself", Source::kConfiguration, {}, Outcome::kMerged, {},
     "Completed Processing this file\r\n", nullptr, LinkListing::kUnmarkedFolders,
     "Qrk2011/self"},
};
// clang-format on

void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.name;
}

// Whether a file holds what it should; on a difference, where it begins (the files are long).
::testing::AssertionResult Holds(const std::string& path, const std::string& expected) {
  const std::string actual = ReadFile(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << path << " holds " << actual.size() << " bytes where " << expected.size()
         << " were expected; they differ from byte " << at << ": \""
         << actual.substr(at > 40 ? at - 40 : 0, 120) << "\"";
}

class SetupFaultsTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  // The merged file and the number of its writes, from one run without faults.
  static void SetUpTestSuite() {
    SetupTestMachine machine;
    machine.CopyInsertFiles();
    const std::string drive = machine.AddDrive('c');
    WriteFile(drive + "/" + kConfiguration, Configuration());
    platform::FaultyFileSystem files(*machine.files);
    files.readChunk = kReadChunk;
    ScriptedSetupView view;
    setup::CKorvelImveraQuelarUpdateDlg dialog(view, machine.Services(files));
    dialog.OnStart();
    merged_ = ReadFile(drive + "/" + kConfiguration);
    writes_ = files.Calls(FileCall::kWrite);
  }

  static std::string merged_;
  static int writes_;
};

std::string SetupFaultsTest::merged_;
int SetupFaultsTest::writes_ = 0;

TEST_F(SetupFaultsTest, TheMergeWithoutFaultsIsWholeAndMarked) {
  EXPECT_THAT(merged_, HasSubstr("<Name>Quelar Q7A</Name>"));
  EXPECT_THAT(merged_, HasSubstr("<Name>Quelar Q7B</Name>"));
  EXPECT_THAT(merged_, HasSubstr("<Name>Lamp 149</Name>"));
  EXPECT_THAT(merged_, HasSubstr("</Components>"));
  EXPECT_GE(writes_, 3);  // the rows' writes land before, between and after the sections
}

// The merged file is flushed and closed once, after the writer's last byte has reached it:
// what is on the disk at that moment is the whole merged file.
TEST_F(SetupFaultsTest, TheMergedFileIsFlushedAndClosedWhole) {
  for (const FileCall call : {FileCall::kFlush, FileCall::kClose}) {
    SetupTestMachine machine;
    machine.CopyInsertFiles();
    const std::string drive = machine.AddDrive('c');
    const std::string file = drive + "/" + kConfiguration;
    WriteFile(file, Configuration());
    platform::FaultyFileSystem files(*machine.files);
    std::string atTheCall;
    FileFault watch = Fault(call, kOnFile, 1, 0);
    watch.before = [&] { atTheCall = ReadFile(file); };
    files.Add(watch);
    ScriptedSetupView view;
    setup::CKorvelImveraQuelarUpdateDlg dialog(view, machine.Services(files));
    dialog.OnStart();

    const char* name = call == FileCall::kFlush ? "flush" : "close";
    EXPECT_EQ(files.Struck(0), 1) << name;
    EXPECT_EQ(files.Calls(call), 1) << name;
    EXPECT_TRUE(Holds(file, merged_)) << name;
    EXPECT_EQ(atTheCall, merged_) << name;
    EXPECT_TRUE(dialog.Configured()) << name;
  }
}

TEST_P(SetupFaultsTest, TheConfigurationIsLeftWholeAndTheFailureShown) {
  const FaultRow& row = GetParam();
  SetupTestMachine machine;
  machine.CopyInsertFiles();
  const std::string drive = machine.AddDrive('c');
  const std::string original = SourceText(row.source, merged_);
  WriteFile(drive + "/" + kConfiguration, original);
  if (row.link != nullptr) {
    const std::string at = drive + "/" + row.link;
    const std::string to = std::filesystem::path(at).filename() == "self" ? at : drive;
    ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
  }

  platform::FaultyFileSystem files(*machine.files);
  files.readChunk = kReadChunk;
  files.links = row.links;
  for (std::size_t i = 0; i < row.faults.size(); ++i) {
    FileFault fault = row.faults[i];
    if (fault.nth == kLastWrite) fault.nth = writes_;
    if (i == 0 && row.vanish != nullptr) {
      const std::string gone = drive + "/" + row.vanish;
      fault.before = [gone] { std::filesystem::remove(gone); };
    }
    files.Add(fault);
  }
  ScriptedSetupView view;
  setup::CKorvelImveraQuelarUpdateDlg dialog(view, machine.Services(files));
  dialog.OnStart();

  for (std::size_t i = 0; i < row.faults.size(); ++i) {
    EXPECT_GT(files.Struck(i), 0) << "fault " << i << " never struck";
  }

  const std::string file = drive + "/" + kConfiguration;
  const std::string backup = drive + "/" + kBackup;
  const bool backupMade = std::filesystem::exists(backup);
  switch (row.outcome) {
    case Outcome::kUnchanged:
      EXPECT_TRUE(Holds(file, original));
      EXPECT_FALSE(backupMade);
      break;
    case Outcome::kMerged:
      EXPECT_TRUE(Holds(file, merged_));
      EXPECT_TRUE(backupMade);
      EXPECT_TRUE(Holds(backup, original));
      break;
    case Outcome::kBackupKept:
      EXPECT_TRUE(backupMade);
      EXPECT_TRUE(Holds(backup, original));
      break;
    case Outcome::kWithoutQ7A: {
      const std::string written = ReadFile(file);
      EXPECT_THAT(written, Not(HasSubstr("<Name>Quelar Q7A</Name>")));
      EXPECT_THAT(written, HasSubstr("<Name>Quelar Q7B</Name>"));
      EXPECT_THAT(written, ::testing::EndsWith("<Name>Lamp 149</Name>\n"
                                               "    <Settings port=\"COM6\">&lt;default&gt; &amp; "
                                               "more</Settings>\n  </Node>\n</Components>\n"));
      EXPECT_TRUE(Holds(backup, original));
      break;
    }
    case Outcome::kGone:
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_FALSE(backupMade);
      break;
  }

  const std::string& log = dialog.Log();
  EXPECT_THAT(log, HasSubstr(row.logLine));
  const bool configured = row.outcome == Outcome::kMerged || row.outcome == Outcome::kWithoutQ7A;
  EXPECT_EQ(dialog.Configured(), configured);
  EXPECT_THAT(
      log,
      HasSubstr(configured ? "Quelar LED Devices are Configured in Korvel Qrk\r\n"
                           : "Quelar LED Devices could not be Configured on this computer\r\n"));
  // A file is backed up at most once, and never found through a link to a folder.
  const std::string backingUp = "Backing up original file with -orig in name\r\n";
  EXPECT_EQ(log.find(backingUp), log.rfind(backingUp));
  if (row.links == LinkListing::kLinkedFolders) {
    EXPECT_THAT(log, Not(HasSubstr("\\loop\\")));
  }

  // The sequence ran to its end: its last line, then the final box.
  EXPECT_THAT(log, ::testing::EndsWith("Quelar Support for Korvel Imvera Process Complete\r\n"));
  std::vector<std::string> boxes = row.boxes;
  boxes.push_back(kFinalBox);
  EXPECT_EQ(view.BoxTexts(), boxes);
}

INSTANTIATE_TEST_SUITE_P(Faults, SetupFaultsTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervane::test
