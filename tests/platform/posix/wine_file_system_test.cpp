/*
 * Checks WineFileSystem against a small Wine prefix built on disk, in which the links in
 * dosdevices are the drives and system.reg may give their types. Each test builds its own Prefix,
 * prepares files with plain host calls and then works on them through p.files with Windows paths.
 * Results are mostly compared with the host's view of the same files. Open files are handed out
 * through a unique_ptr<OpenFile>, and the calls that return a number give 0 for success or a
 * Windows error.
 */
#include "platform/posix/wine_file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

using test::ReadFile;
using test::TempFolder;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A prefix with drive links and a hive that sets some drives' types.
struct Prefix {
  // The members are initialised before this body runs, so files is built while the prefix is still
  // empty and has to look up links and hive when asked. Link targets starting with .. are resolved
  // from dosdevices, so ../drive_c is the prefix's own drive_c.
  Prefix() {
    const std::string devices = folder.Path("dosdevices");
    mkdir(devices.c_str(), 0755);
    mkdir(folder.Path("drive_c").c_str(), 0755);
    mkdir(folder.Path("other").c_str(), 0755);
    WriteFile(folder.Path("plain"), "");
    symlink("../drive_c", (devices + "/c:").c_str());
    symlink("/nonexistent/tervane", (devices + "/d:").c_str());
    symlink("../plain", (devices + "/e:").c_str());
    symlink("../other", (devices + "/f:").c_str());
    symlink("../other", (devices + "/g:").c_str());
    symlink("../other", (devices + "/i:").c_str());
    symlink("../other", (devices + "/r:").c_str());
    WriteFile(folder.Path("system.reg"),
              "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
              "[Software\\\\Wine\\\\Drives] 1702467430\n#time=1da2d9c1f9a8b3e\n"
              "\"f:\"=\"cdrom\"\n\"g:\"=\"network\"\n\"h:\"=\"hd\"\n\"I:\"=\"Floppy\"\n"
              "\"r:\"=\"ramdisk\"\n\"d:\"=\"hd\"\n");
  }
  std::string C(const std::string& relative) const { return folder.Path("drive_c/" + relative); }

  TempFolder folder;
  WineFileSystem files{WinePrefix(folder.path())};
};

TEST(WineFileSystem, DriveTypesComeFromTheRegistryThenFromTheLink) {
  Prefix p;
  // Without a link there is no drive, whatever the registry says. With a link, the registry's type
  // counts first, even if the link leads nowhere. Without a registry type, a link to a folder is a
  // fixed disk, one to a file is unknown and one that leads nowhere is no drive. Text other than a
  // letter, a colon and perhaps a backslash is no root.
  const std::pair<const char*, DriveType> cases[] = {
      {"C:\\", kDriveFixed},      // a link to a folder
      {"c:\\", kDriveFixed},      //
      {"C:", kDriveFixed},        //
      {"D:\\", kDriveFixed},      // the registry's type wins over a link that leads nowhere
      {"E:\\", kDriveUnknown},    // a link to a file
      {"F:\\", kDriveCdrom},      // the registry's type wins over a folder
      {"G:\\", kDriveRemote},     //
      {"H:\\", kDriveNoRootDir},  // a type but no link
      {"I:\\", kDriveRemovable},  // names and types in any case
      {"R:\\", kDriveRamdisk},    //
      {"Z:\\", kDriveNoRootDir},  // no link
      {"C:\\Windows", kDriveNoRootDir},
      {"1:\\", kDriveNoRootDir},
      {"", kDriveNoRootDir},
  };
  for (const auto& [root, type] : cases) EXPECT_EQ(p.files.GetDriveType(root), type) << root;

  // Without a hive, the links alone.
  std::filesystem::remove(p.folder.Path("system.reg"));
  // The same object answers differently now, so the hive must not be remembered from the calls
  // above.
  EXPECT_EQ(p.files.GetDriveType("F:\\"), kDriveFixed);
  EXPECT_EQ(p.files.GetDriveType("D:\\"), kDriveNoRootDir);
}

TEST(WineFileSystem, WindowsPathsLeadIntoThePrefixAndHostPathsStayAsTheyAre) {
  Prefix p;
  // The mapping works on the text alone: neither this folder nor a z: link exists. The drive
  // letter becomes lower case, while the case and blanks of the rest are kept.
  EXPECT_EQ(p.files.HostPath("C:\\Qrk2011\\a b\\x.xml"),
            p.folder.Path("dosdevices/c:/Qrk2011/a b/x.xml"));
  EXPECT_EQ(p.files.HostPath("Z:"), p.folder.Path("dosdevices/z:"));
  EXPECT_EQ(p.files.HostPath("/opt/tervane/kvra-Q7B.eec"), "/opt/tervane/kvra-Q7B.eec");
  EXPECT_EQ(p.files.Separator(), '/');

  WriteFile(p.C("x.xml"), "<x/>");
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(p.files.OpenForReading("C:\\x.xml", file), 0u);
  EXPECT_TRUE(p.files.FileExists("c:\\x.xml"));
  EXPECT_FALSE(p.files.FileExists("C:\\y.xml"));
}

// Links are files to the walk, whatever they lead to; names that would read as a Windows path
// of another file are left out of a drive's listing; the order is the file system's own.
TEST(WineFileSystem, ListsAFolderAsTheWalkNeedsIt) {
  Prefix p;
  const std::string tree = p.C("tree");
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/Qrk2011").c_str(), 0755);
  WriteFile(tree + "/QrkComponents_FluoLamp.xml", "");
  WriteFile(tree + "/..\\..\\QrkComponents_FluoLamp.xml", "");
  WriteFile(tree + "/.hidden", "");
  // Leads back to tree itself: a walk that took it for a folder would keep entering the same
  // place.
  symlink(".", (tree + "/loop").c_str());
  symlink("QrkComponents_FluoLamp.xml", (tree + "/file link").c_str());
  symlink("/nonexistent", (tree + "/dangling").c_str());

  std::vector<FolderEntry> host;
  // is_directory follows links, hence the second condition. The order found here is the one
  // ListFolder must reproduce.
  for (const auto& entry : std::filesystem::directory_iterator(tree)) {
    host.push_back({entry.path().filename().string(), entry.is_directory() && !entry.is_symlink()});
  }
  ASSERT_EQ(host.size(), 7u);

  std::vector<FolderEntry> listed = {{"left over", true}};
  ASSERT_TRUE(p.files.ListFolder("C:\\tree", listed));
  std::vector<FolderEntry> expected = host;
  std::erase_if(expected,
                [](const FolderEntry& e) { return e.name.find('\\') != std::string::npos; });
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].name, expected[i].name);
    EXPECT_EQ(listed[i].isDirectory, expected[i].name == "Qrk2011") << listed[i].name;
  }

  // As a host path, every name is the file's own.
  ASSERT_TRUE(p.files.ListFolder(tree, listed));
  EXPECT_EQ(listed.size(), host.size());

  EXPECT_TRUE(p.files.ListFolder("C:", listed));
  EXPECT_FALSE(p.files.ListFolder("C:\\missing", listed));
  EXPECT_FALSE(p.files.ListFolder("C:\\tree\\QrkComponents_FluoLamp.xml", listed));
  // The registry calls d: a fixed disk, but its link leads nowhere, so there is nothing to list.
  EXPECT_FALSE(p.files.ListFolder("D:", listed));
}

TEST(WineFileSystem, NeverListsTheKernelsPseudoFileSystems) {
  Prefix p;
  std::vector<FolderEntry> listed;
  for (const char* folder : {"/proc", "/proc/self", "/sys", "/sys/class", "/dev", "/dev/pts"}) {
    // Folders the machine lacks or forbids are skipped, since their refusal would prove nothing.
    if (access(folder, R_OK) == 0) {
      EXPECT_FALSE(p.files.ListFolder(folder, listed)) << folder;
    }
  }
  // Through a drive as well: Wine's z: is the host's root.
  symlink("/", p.folder.Path("dosdevices/z:").c_str());
  EXPECT_FALSE(p.files.ListFolder("Z:\\proc", listed));
  EXPECT_TRUE(p.files.ListFolder("Z:", listed));
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [](const FolderEntry& e) { return e.name == "proc" && e.isDirectory; }));
}

TEST(WineFileSystem, FailuresAreWindowsErrorNumbers) {
  Prefix p;
  WriteFile(p.C("file"), "x");
  mkdir(p.C("folder").c_str(), 0755);
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // the test.
  ASSERT_EQ(mkfifo(p.C("fifo.xml").c_str(), 0644), 0);
  std::unique_ptr<OpenFile> file;
  // A missing folder on the way gives the same number as a missing file; a file in a folder's
  // place gives kErrorPathNotFound.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"C:\\missing.xml", kErrorFileNotFound}, {"C:\\missing\\x.xml", kErrorFileNotFound},
      {"C:\\file\\x.xml", kErrorPathNotFound}, {"C:\\folder", kErrorAccessDenied},
      {"C:\\fifo.xml", kErrorAccessDenied},  // refused, not waited on
      {"Q:\\x.xml", kErrorFileNotFound},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(p.files.OpenForReading(path, file), error) << path;
    EXPECT_EQ(file, nullptr);
  }
  // The number goes into the low half under 0x8007: file not found is 2, which gives 0x80070002.
  EXPECT_EQ(ResultFromWindowsError(p.files.OpenForReading("C:\\missing.xml", file)),
            static_cast<ResultCode>(0x80070002));
  EXPECT_EQ(p.files.CreateForWriting("C:\\missing\\x.xml", file), kErrorFileNotFound);
  EXPECT_EQ(p.files.SetCurrentDirectory("C:\\missing"), kErrorFileNotFound);
}

TEST(WineFileSystem, FilesReadWriteSeekAndSize) {
  Prefix p;
  WriteFile(p.C("config.xml"), "old content that is longer");
  std::unique_ptr<OpenFile> file;
  // The old content is longer than the new, so bytes left by a missing truncation would show in
  // the comparison below.
  ASSERT_EQ(p.files.CreateForWriting("C:\\config.xml", file), 0u);
  std::uint32_t done = 0;
  ASSERT_EQ(file->Write("0123456789", 10, done), 0u);
  EXPECT_EQ(done, 10u);
  file.reset();
  EXPECT_EQ(ReadFile(p.C("config.xml")), "0123456789");
  struct stat info {};
  ASSERT_EQ(stat(p.C("config.xml").c_str(), &info), 0);

  ASSERT_EQ(p.files.OpenForReading("C:\\config.xml", file), 0u);
  std::uint64_t value = 0;
  ASSERT_EQ(file->Size(value), 0u);
  EXPECT_EQ(value, 10u);
  // Origins are 0 for the start, 1 for the current position and 2 for the end. In the ten-byte
  // file the steps give 4, then 4 + 2 = 6, then 10 - 3 = 7, then 7 + 0 = 7.
  const struct {
    std::int64_t distance;
    int origin;
    std::uint64_t position;
  } seeks[] = {{4, 0, 4}, {2, 1, 6}, {-3, 2, 7}, {0, 1, 7}};
  for (const auto& s : seeks) {
    ASSERT_EQ(file->Seek(s.distance, s.origin, value), 0u);
    EXPECT_EQ(value, s.position);
  }
  // 7 - 20 lies before the start, and 3 is no origin. Both refusals must leave the position at 7,
  // from where the read below gets 789.
  EXPECT_NE(file->Seek(-20, 1, value), 0u);
  EXPECT_EQ(file->Seek(0, 3, value), kErrorInvalidParameter);
  char buffer[16] = {};
  ASSERT_EQ(file->Read(buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "789");
  ASSERT_EQ(file->Read(buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(done, 0u);
}

// A written file is forced to the disk and closed with their results; a closed file refuses
// every further call instead of reaching another file that took its descriptor.
TEST(WineFileSystem, FlushAndCloseReportAndTheClosedFileIsRefused) {
  Prefix p;
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(p.files.CreateForWriting("C:\\config.xml", file), 0u);
  std::uint32_t done = 0;
  ASSERT_EQ(file->Write("<merged/>", 9, done), 0u);
  EXPECT_EQ(file->Flush(), 0u);
  EXPECT_EQ(ReadFile(p.C("config.xml")), "<merged/>");
  EXPECT_EQ(file->Close(), 0u);

  // Whatever opens next may be given the same descriptor number.
  WriteFile(p.C("other.xml"), "other");
  std::unique_ptr<OpenFile> other;
  ASSERT_EQ(p.files.OpenForReading("C:\\other.xml", other), 0u);
  char buffer[8] = {};
  std::uint64_t value = 0;
  EXPECT_EQ(file->Write("x", 1, done), kErrorInvalidHandle);
  EXPECT_EQ(file->Read(buffer, sizeof buffer, done), kErrorInvalidHandle);
  EXPECT_EQ(file->Seek(0, 0, value), kErrorInvalidHandle);
  EXPECT_EQ(file->Size(value), kErrorInvalidHandle);
  EXPECT_EQ(file->Flush(), kErrorInvalidHandle);
  EXPECT_EQ(file->Close(), kErrorInvalidHandle);
  // Destroying the closed file must not close the descriptor number again, as other may own it
  // now; the read below would then fail.
  file.reset();
  EXPECT_EQ(other->Read(buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "other");
  EXPECT_EQ(ReadFile(p.C("config.xml")), "<merged/>");
}

// The merge writes the configuration's name anew just after moving the old file away: a link
// put there in between must not carry the write (made as root) into another file.
TEST(WineFileSystem, CreatingAFileNeverWritesThroughALink) {
  Prefix p;
  WriteFile(p.folder.Path("elsewhere"), "keep");
  symlink(p.folder.Path("elsewhere").c_str(), p.C("config.xml").c_str());
  std::unique_ptr<OpenFile> file;
  EXPECT_EQ(p.files.CreateForWriting("C:\\config.xml", file), kErrorAccessDenied);
  EXPECT_EQ(file, nullptr);
  // Checks for truncation too: an open that followed the link could have emptied the file before
  // being refused.
  EXPECT_EQ(ReadFile(p.folder.Path("elsewhere")), "keep");
}

TEST(WineFileSystem, MoveNeverReplacesAndReplaceDoes) {
  Prefix p;
  WriteFile(p.C("a.xml"), "a");
  WriteFile(p.C("b.xml"), "b");
  EXPECT_EQ(p.files.MoveFile("C:\\a.xml", "C:\\b.xml"), kErrorAlreadyExists);
  EXPECT_EQ(ReadFile(p.C("a.xml")), "a");
  EXPECT_EQ(ReadFile(p.C("b.xml")), "b");
  // A link that leads nowhere still takes the name, so FileExists reports it and a move onto it is
  // refused.
  symlink("/nonexistent", p.C("link.xml").c_str());
  EXPECT_TRUE(p.files.FileExists("C:\\link.xml"));
  EXPECT_EQ(p.files.MoveFile("C:\\a.xml", "C:\\link.xml"), kErrorAlreadyExists);

  EXPECT_EQ(p.files.MoveFile("C:\\a.xml", "C:\\a-orig.xml"), 0u);
  EXPECT_FALSE(p.files.FileExists("C:\\a.xml"));
  EXPECT_EQ(ReadFile(p.C("a-orig.xml")), "a");
  EXPECT_EQ(p.files.MoveFile("C:\\a.xml", "C:\\c.xml"), kErrorFileNotFound);

  EXPECT_EQ(p.files.ReplaceFile("C:\\a-orig.xml", "C:\\b.xml"), 0u);
  EXPECT_EQ(ReadFile(p.C("b.xml")), "a");
  EXPECT_FALSE(p.files.FileExists("C:\\a-orig.xml"));
}

TEST(WineFileSystem, TheCurrentFolderMayBeAWindowsPath) {
  Prefix p;
  const std::string before = p.files.CurrentDirectory();
  ASSERT_FALSE(before.empty());
  EXPECT_NE(before.back(), '/');
  mkdir(p.C("Imvera Quelar").c_str(), 0755);
  ASSERT_EQ(p.files.SetCurrentDirectory("C:\\Imvera Quelar\\"), 0u);
  EXPECT_EQ(p.files.CurrentDirectory(), std::filesystem::canonical(p.C("Imvera Quelar")).string());
  // The current folder belongs to the process and lies in the temporary prefix, so it is set back
  // before p is destroyed. The call also shows that a host path is accepted.
  ASSERT_EQ(p.files.SetCurrentDirectory(before), 0u);
  EXPECT_EQ(p.files.CurrentDirectory(), before);
}

}  // namespace
}  // namespace tervane::platform
