// Win32FileSystem on the machine's own drives and a temporary folder.

#include "platform/win32/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// <windows.h> maps these names to their wide calls; here they are the file system's members.
#undef GetDriveType
#undef MoveFile
#undef ReplaceFile
#undef SetCurrentDirectory

namespace tervane::platform {
namespace {

// Gives each test a fresh temporary folder and helpers that write and read whole files through the
// file system under test.
class Win32FileSystemTest : public ::testing::Test {
 protected:
  Win32FileSystemTest() {
    folder_ = temp_.path();
    // Paths are joined with backslashes and compared with what Windows reports, so the folder's
    // name must use them throughout.
    std::replace(folder_.begin(), folder_.end(), '/', '\\');
  }

  std::string PathOf(const std::string& name) const { return folder_ + "\\" + name; }

  // Creates the file or empties an existing one. A failed ASSERT leaves only this helper, not the
  // calling test. The file object is released on return, before the test opens the name again.
  void Write(const std::string& name, const std::string& content) {
    std::unique_ptr<OpenFile> file;
    ASSERT_EQ(files_.CreateForWriting(PathOf(name), file), 0u);
    std::uint32_t done = 0;
    ASSERT_EQ(file->Write(content.data(), static_cast<std::uint32_t>(content.size()), done), 0u);
    // A short write can report success, so the count is checked too.
    ASSERT_EQ(done, content.size());
  }

  std::string Read(const std::string& name) {
    std::unique_ptr<OpenFile> file;
    // Stands for any failure to open, so a comparison with expected content fails with a readable
    // text.
    if (files_.OpenForReading(PathOf(name), file) != 0) return "<missing>";
    // One read of at most 4096 bytes, enough for the short contents used here; a longer file would
    // come back cut.
    std::string content(4096, '\0');
    std::uint32_t done = 0;
    EXPECT_EQ(file->Read(content.data(), static_cast<std::uint32_t>(content.size()), done), 0u);
    content.resize(done);
    return content;
  }

  test::TempFolder temp_;
  std::string folder_;
  Win32FileSystem files_;
};

TEST_F(Win32FileSystemTest, TellsDrivesApart) {
  EXPECT_EQ(files_.GetDriveType("C:\\"), kDriveFixed);
  // A letter that names no drive: no root directory.
  const DWORD drives = GetLogicalDrives();
  // Looks for an unused letter from Z down to D. Bit 0 of the mask is A, so Z is bit 25. With
  // every letter taken, this part checks nothing.
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) {
      EXPECT_EQ(files_.GetDriveType(std::string{letter, ':', '\\'}), kDriveNoRootDir) << letter;
      break;
    }
  }
  EXPECT_EQ(files_.Separator(), '\\');
}

TEST_F(Win32FileSystemTest, ListsAFolderWithoutDotEntries) {
  Write("QrkComponents_FluoLamp.xml", "<a/>");
  Write("notes.txt", "");
  ASSERT_TRUE(CreateDirectoryW((std::wstring(folder_.begin(), folder_.end()) + L"\\Qrk2011").c_str(),
                               nullptr));

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(files_.ListFolder(folder_, entries));
  // The listing's order is not relied on. By byte value digits come before capitals and capitals
  // before small letters: Qrk2011, QrkComponents_FluoLamp.xml, notes.txt.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  // Exactly what was created: the entries for the folder itself and its parent are left out.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Qrk2011");
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_EQ(entries[1].name, "QrkComponents_FluoLamp.xml");
  EXPECT_FALSE(entries[1].isDirectory);
  EXPECT_EQ(entries[2].name, "notes.txt");
  for (const FolderEntry& entry : entries) EXPECT_FALSE(entry.isLink) << entry.name;

  EXPECT_FALSE(files_.ListFolder(PathOf("absent"), entries));
  // The vector still held three entries from the listing above; a failed one must clear them.
  EXPECT_TRUE(entries.empty());
}

TEST_F(Win32FileSystemTest, ReportsAFolderLinkAsALinkNotAFolder) {
  ASSERT_TRUE(CreateDirectoryW((std::wstring(folder_.begin(), folder_.end()) + L"\\real").c_str(),
                               nullptr));
  const std::wstring link = std::wstring(folder_.begin(), folder_.end()) + L"\\link";
  const std::wstring target = std::wstring(folder_.begin(), folder_.end()) + L"\\real";
  // Wine 8 answers success without making the link.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Windows grants symbolic links only to privileged accounts or in developer mode, so failing
    // to make one skips the test.
    GTEST_SKIP() << "this system makes no symbolic links here (error " << GetLastError() << ")";
  }
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(files_.ListFolder(folder_, entries));
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [](const FolderEntry& e) { return e.name == "link"; });
  // The lambda is called on the spot, but only when the assertion fails, to show which names were
  // listed.
  ASSERT_NE(found, entries.end()) << [&] {
    std::string names;
    for (const FolderEntry& e : entries) names += e.name + " ";
    return names;
  }();
  EXPECT_TRUE(found->isLink);
  // A link to a folder is not marked as a folder, so code that descends on isDirectory alone does
  // not follow it.
  EXPECT_FALSE(found->isDirectory);
}

TEST_F(Win32FileSystemTest, ReadsWritesAndSeeksFiles) {
  // The length is given because the zero byte would otherwise end the literal. Zero, carriage
  // return and line feed must all come back untranslated.
  Write("data.bin", std::string("a\0b\r\nc", 6));
  EXPECT_EQ(Read("data.bin"), std::string("a\0b\r\nc", 6));

  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(files_.OpenForReading(PathOf("data.bin"), file), 0u);
  std::uint64_t size = 0;
  ASSERT_EQ(file->Size(size), 0u);
  EXPECT_EQ(size, 6u);
  std::uint64_t position = 0;
  // Origin 2 counts from the end: 6 - 2 = 4, which leaves the last two bytes.
  ASSERT_EQ(file->Seek(-2, 2, position), 0u);
  EXPECT_EQ(position, 4u);
  char rest[8] = {};
  std::uint32_t done = 0;
  // Asks for 8 bytes where 2 remain: a short read at the end is a success, and done tells how many
  // are valid.
  ASSERT_EQ(file->Read(rest, sizeof rest, done), 0u);
  EXPECT_EQ(std::string(rest, done), "\nc");
  // Origins run from 0 to 2 (start, current position, end), so 3 is refused.
  EXPECT_EQ(file->Seek(0, 3, position), kErrorInvalidParameter);
  // Writing to a file opened for reading fails with the system's error.
  EXPECT_NE(file->Write("x", 1, done), 0u);
  file.reset();

  // Creating a file that is there empties it.
  Write("data.bin", "new");
  EXPECT_EQ(Read("data.bin"), "new");
}

// A written file is forced to the disk and closed with their results; a closed file refuses
// every further call.
TEST_F(Win32FileSystemTest, FlushesClosesAndRefusesTheClosedFile) {
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(files_.CreateForWriting(PathOf("config.xml"), file), 0u);
  std::uint32_t done = 0;
  ASSERT_EQ(file->Write("<merged/>", 9, done), 0u);
  EXPECT_EQ(file->Flush(), 0u);
  EXPECT_EQ(file->Close(), 0u);
  // Read back while the closed object still exists, so the content does not depend on its
  // destructor.
  EXPECT_EQ(Read("config.xml"), "<merged/>");

  char buffer[8] = {};
  std::uint64_t value = 0;
  EXPECT_EQ(file->Write("x", 1, done), static_cast<std::uint32_t>(kErrorInvalidHandle));
  EXPECT_EQ(file->Read(buffer, sizeof buffer, done),
            static_cast<std::uint32_t>(kErrorInvalidHandle));
  EXPECT_EQ(file->Size(value), static_cast<std::uint32_t>(kErrorInvalidHandle));
  EXPECT_EQ(file->Flush(), static_cast<std::uint32_t>(kErrorInvalidHandle));
  EXPECT_EQ(file->Close(), static_cast<std::uint32_t>(kErrorInvalidHandle));
  // Destroying the object after an explicit Close must leave the file as it was.
  file.reset();
  EXPECT_EQ(Read("config.xml"), "<merged/>");
}

TEST_F(Win32FileSystemTest, GivesTheSystemsErrorNumbers) {
  std::unique_ptr<OpenFile> file;
  EXPECT_EQ(files_.OpenForReading(PathOf("absent.xml"), file), kErrorFileNotFound);
  // Here the folder is missing, not just the file, and Windows has a separate number for that.
  EXPECT_EQ(files_.OpenForReading(PathOf("absent\\x.xml"), file), kErrorPathNotFound);
  EXPECT_EQ(files_.CreateForWriting(PathOf("absent\\x.xml"), file), kErrorPathNotFound);
  EXPECT_EQ(files_.MoveFile(PathOf("absent.xml"), PathOf("b.xml")), kErrorFileNotFound);
  EXPECT_EQ(files_.SetCurrentDirectory(PathOf("absent")), kErrorFileNotFound);
  EXPECT_FALSE(files_.FileExists(PathOf("absent.xml")));
}

TEST_F(Win32FileSystemTest, MovesWithoutReplacingAndReplacesOnRequest) {
  Write("a.xml", "old");
  Write("b.xml", "backup");
  // The target exists, so the move is refused and both files keep their content.
  EXPECT_EQ(files_.MoveFile(PathOf("a.xml"), PathOf("b.xml")), kErrorAlreadyExists);
  EXPECT_EQ(Read("a.xml"), "old");
  EXPECT_EQ(Read("b.xml"), "backup");

  EXPECT_EQ(files_.MoveFile(PathOf("a.xml"), PathOf("c.xml")), 0u);
  EXPECT_FALSE(files_.FileExists(PathOf("a.xml")));
  EXPECT_EQ(Read("c.xml"), "old");

  // The first file takes the place of the second: c.xml held old, now holds backup, and b.xml is
  // gone.
  EXPECT_EQ(files_.ReplaceFile(PathOf("b.xml"), PathOf("c.xml")), 0u);
  EXPECT_EQ(Read("c.xml"), "backup");
  EXPECT_FALSE(files_.FileExists(PathOf("b.xml")));
}

TEST_F(Win32FileSystemTest, ChangesTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is saved here and put back at the end;
  // Windows also refuses to remove a folder that is current.
  const std::string before = files_.CurrentDirectory();
  ASSERT_EQ(files_.SetCurrentDirectory(folder_), 0u);
  const std::string now = files_.CurrentDirectory();
  EXPECT_EQ(now.back() == '\\', false);
  // Compared without regard to case, as Windows may report the same path in other letters; -1
  // means the strings end at their zero.
  EXPECT_EQ(CompareStringOrdinal(std::wstring(now.begin(), now.end()).c_str(), -1,
                                 std::wstring(folder_.begin(), folder_.end()).c_str(), -1, TRUE),
            CSTR_EQUAL)
      << now << " / " << folder_;
  // Relative names now start there.
  Write("here.txt", "x");
  std::unique_ptr<OpenFile> file;
  EXPECT_EQ(files_.OpenForReading("here.txt", file), 0u);
  // Released before cleanup, since an open file can keep its folder from being removed.
  file.reset();
  ASSERT_EQ(files_.SetCurrentDirectory(before), 0u);
}

}  // namespace
}  // namespace tervane::platform
