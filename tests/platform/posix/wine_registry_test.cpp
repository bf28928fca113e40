/*
 * Checks how WineRegistry reads and writes a prefix's system.reg, and how WinePrefix tells that a
 * Wine server is running. Each test has a fresh prefix folder, often filled with kHive, passes
 * Windows-style keys and compares the resulting file with the text Wine would write. Writes are
 * refused while a server holds its lock; RunningWineServer imitates that with a child process, and
 * TMPDIR must point at the same folder before the server is looked for. The times in a written
 * hive cannot be foreseen, so they are matched by a pattern or copied from the result.
 */
#include "platform/posix/wine_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/wine_prefix.h"
#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

using test::ReadFile;
using test::TempFolder;

// Both keys lie below CurrentControlSet, so using them also goes through the link to
// ControlSet001.
constexpr char kInterfaceClass[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{40994dfa-45a8-4da7-8b58-acc2d7cea825}";
constexpr char kSetupClass[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}";

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// How Wine keeps CurrentControlSet: a link to ControlSet001.
const std::string kControlSetLink =
    "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,45,00,47,00,49,00,53,00,54,00,52,00,59,\\\n"
    "  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,79,00,73,00,\\\n"
    "  74,00,65,00,6d,00,5c,00,43,00,6f,00,6e,00,74,00,72,00,6f,00,6c,00,53,00,65,\\\n"
    "  00,74,00,30,00,30,00,31,00\n";

// A hive as Wine 8 leaves it, with what a hand or an older Wine may add: a key Wine lists as
// a link, a binary value over several lines, a section without a time, a comment, a line with
// a carriage return and lines that are no registry syntax at all.
const std::string kHive =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Wine\\\\Drives] 1702467430\n"
    "#time=1da2d9c1f9a8b3e\n"
    "\"c:\"=\"hd\"\n"
    "\"d:\"=\"cdrom\"\n"
    "\n"
    "[System\\\\ControlSet001\\\\Control\\\\Class\\\\{4d36e978-e325-11ce-bfc1-08002be10318}] "
    "1702467430\n"
    "#time=1da2d9c1f9a8b3e\n"
    "\"Class\"=\"Ports\"\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
    "  17,18\n"
    "\"Odd\"=str(2):\"%SystemRoot%\\\\x\"\n"
    "\n"
    "[System\\\\CurrentControlSet] 1702467430\n"
    "#time=1da2d9c1f9a8b3e\n"
    "#link\n" +
    kControlSetLink +
    "\n"
    "[Software\\\\No Time]\n"
    ";; a comment\r\n"
    "garbage that is no registry line\n"
    "[unclosed section\n"
    "\"broken\n";

// folder comes first because the other members take their paths from it. The hive is only named
// here; a test that needs one writes it.
struct Prefix {
  TempFolder folder;
  WinePrefix prefix{folder.path()};
  std::string hive = folder.Path("system.reg");
};

// The section Wine writes for a new key: a blank line, the header with its Unix time, #time.
std::string SectionPattern(const std::string& escapedKey) {
  // escapedKey must already be escaped for the expression, with the doubled backslashes the hive
  // uses. The header's time is decimal, the one after #time= hexadecimal.
  return "\n\\[" + escapedKey + "\\] [0-9]+\n#time=[0-9a-f]+\n";
}

std::string RegexEscape(const std::string& text) {
  static const std::regex special(R"([\\^$.|?*+()\[\]{}])");
  // $& stands for the matched character, so each special one gets a backslash in front: a.b
  // becomes a\.b.
  return std::regex_replace(text, special, R"(\$&)");
}

TEST(WineRegistry, FreshPrefixGetsAHiveWithWinesHeaderAndTheNewKey) {
  Prefix p;
  WineRegistry registry(p.prefix);
  EXPECT_EQ(registry.OpenKey(kInterfaceClass), kErrorFileNotFound);
  EXPECT_FALSE(std::ifstream(p.hive)) << "reading must not create the hive";

  // Below CurrentControlSet, which is then made Wine's link, as every prefix has it.
  ASSERT_EQ(registry.CreateKey(kInterfaceClass), 0u) << registry.LastFailure();
  const std::string expected =
      RegexEscape("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n") +
      SectionPattern(RegexEscape("System\\\\CurrentControlSet")) + "#link\n" +
      RegexEscape(kControlSetLink) +
      SectionPattern(RegexEscape("System\\\\ControlSet001\\\\Control\\\\DeviceClasses\\\\"
                                 "{40994dfa-45a8-4da7-8b58-acc2d7cea825}"));
  // regex_match needs the whole file to fit, so a further section, for instance one for Control,
  // would fail here.
  EXPECT_TRUE(std::regex_match(ReadFile(p.hive), std::regex(expected))) << ReadFile(p.hive);

  // The key and, as Wine creates them on loading, its parents.
  EXPECT_EQ(registry.OpenKey(kInterfaceClass), 0u);
  EXPECT_EQ(registry.OpenKey("system\\currentcontrolset\\control"), 0u);
  EXPECT_EQ(registry.OpenKey(kSetupClass), kErrorFileNotFound);
  EXPECT_EQ(registry.CreateKey(kInterfaceClass), 0u);
  EXPECT_EQ(registry.LastFailure(), "");
}

TEST(WineRegistry, OpensKeysWithoutRegardToCaseAndThroughWinesLinkKeys) {
  Prefix p;
  WriteFile(p.hive, kHive);
  WineRegistry registry(p.prefix);
  // A backslash at either end is dropped, but an empty key or an empty part inside is invalid.
  // Software\Win shows that whole parts are compared, and Drives\c: that a value is not a key.
  const struct {
    const char* key;
    std::uint32_t result;
  } cases[] = {
      {"Software\\Wine\\Drives", 0},
      {"SOFTWARE\\WINE\\DRIVES", 0},
      {"\\software\\wine\\drives\\", 0},
      {"Software\\Wine", 0},
      {"Software\\No Time", 0},
      {"Software\\Win", kErrorFileNotFound},
      {"Software\\Wine\\Drives\\c:", kErrorFileNotFound},
      {"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}", 0},
      {"SYSTEM\\CurrentControlSet\\Control\\Class", 0},
      {"SYSTEM\\CurrentControlSet\\Control\\Class\\{other}", kErrorFileNotFound},
      {"", kErrorInvalidParameter},
      {"Software\\\\Wine", kErrorInvalidParameter},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.OpenKey(c.key), c.result) << c.key;
  EXPECT_EQ(ReadFile(p.hive), kHive);

  std::string data;
  EXPECT_TRUE(registry.ReadStringValue("software\\wine\\drives", "C:", data));
  EXPECT_EQ(data, "hd");
  // The type str(2) is read as plain text: %SystemRoot% is not expanded, while the file's doubled
  // backslash becomes one.
  EXPECT_TRUE(registry.ReadStringValue(
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e978-e325-11ce-bfc1-08002be10318}", "Odd",
      data));
  EXPECT_EQ(data, "%SystemRoot%\\x");
  EXPECT_FALSE(registry.ReadStringValue("Software\\Wine\\Drives", "e:", data));
  // Blob is there, but as hex, which this call does not give as a string.
  EXPECT_FALSE(registry.ReadStringValue(
      "SYSTEM\\ControlSet001\\Control\\Class\\{4d36e978-e325-11ce-bfc1-08002be10318}", "Blob",
      data));
}

// What the setup writes, on a hive with other keys: those stay byte for byte, the new key and
// its values are written under the key that CurrentControlSet leads to, as Wine writes them.
TEST(WineRegistry, WritesTheSetupClassAsWineWritesItAndKeepsEverythingElse) {
  Prefix p;
  WriteFile(p.hive, kHive);
  WineRegistry registry(p.prefix);
  ASSERT_EQ(registry.CreateKey(kSetupClass), 0u) << registry.LastFailure();
  ASSERT_EQ(registry.SetStringValue(kSetupClass, "Class", "KorvelCanNode"), 0u);
  ASSERT_EQ(registry.SetStringValue(kSetupClass, "ClassDesc",
                                    "@oem114.inf,%S_ClassName%;Korvel USB Enabled Device"),
            0u);
  ASSERT_EQ(registry.SetStringValue(kSetupClass, "Icon", "-5"), 0u);
  ASSERT_EQ(registry.SetMultiStringValue(kSetupClass, "IconPath",
                                         {"C:\\Windows\\system32\\SETUPAPI.dll,-5"}),
            0u);
  ASSERT_EQ(registry.SetStringValue(kSetupClass, "Quote", "say \"\\hi\"\t"), 0u);

  const std::string hive = ReadFile(p.hive);
  // The new section is appended: the old hive, with its broken lines, is the unchanged beginning
  // of the new one.
  ASSERT_EQ(hive.substr(0, kHive.size()), kHive);
  // The IconPath bytes are UTF-16, low byte first: C: is 43,00,3a,00. The final 5 is 35,00, then
  // 00,00 ends the string and another 00,00 the list. A line broken inside the bytes ends with a
  // backslash. In Quote the quotation marks and the backslash are escaped, and the tab becomes \t.
  const std::string expected =
      SectionPattern(RegexEscape("System\\\\ControlSet001\\\\Control\\\\Class\\\\{517E2F53-04A2-"
                                 "4376-8B24-1FF588FBCD4E}")) +
      RegexEscape(
          "\"Class\"=\"KorvelCanNode\"\n"
          "\"ClassDesc\"=\"@oem114.inf,%S_ClassName%;Korvel USB Enabled Device\"\n"
          "\"Icon\"=\"-5\"\n"
          "\"IconPath\"=hex(7):43,00,3a,00,5c,00,57,00,69,00,6e,00,64,00,6f,00,77,00,73,00,\\\n"
          "  5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,53,00,45,00,54,\\\n"
          "  00,55,00,50,00,41,00,50,00,49,00,2e,00,64,00,6c,00,6c,00,2c,00,2d,00,35,00,\\\n"
          "  00,00,00,00\n"
          "\"Quote\"=\"say \\\"\\\\hi\\\"\\t\"\n");
  EXPECT_TRUE(std::regex_match(hive.substr(kHive.size()), std::regex(expected)))
      << hive.substr(kHive.size());

  std::string data;
  ASSERT_TRUE(registry.ReadStringValue(kSetupClass, "quote", data));
  EXPECT_EQ(data, "say \"\\hi\"\t");
  EXPECT_EQ(registry.OpenKey(
                "SYSTEM\\ControlSet001\\Control\\Class\\{517e2f53-04a2-4376-8b24-1ff588fbcd4e}"),
            0u);
}

// A value set again replaces its line (all of its continuation lines too), under any case of
// its name; only that key's time lines change with it.
TEST(WineRegistry, ReplacesAValueInPlaceAndTouchesOnlyItsKey) {
  Prefix p;
  WriteFile(p.hive, kHive);
  WineRegistry registry(p.prefix);
  const std::string key =
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e978-e325-11ce-bfc1-08002be10318}";
  ASSERT_EQ(registry.SetMultiStringValue(key, "BLOB", {"a", "b"}), 0u) << registry.LastFailure();
  ASSERT_EQ(registry.SetStringValue(key, "class", "Modems"), 0u);
  ASSERT_EQ(registry.SetStringValue("Software\\No Time", "", "default"), 0u);

  std::string expected = kHive;
  // Edits the first match in expected, so from must be long enough to name one place. A failed
  // ASSERT leaves the lambda and not the test, which goes on to the comparison.
  auto replace = [&expected](const std::string& from, const std::string& to) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  // The values stay where they were but take the spelling of the name just given. Blob's
  // continuation line goes with it, and {"a", "b"} becomes 61,00 00,00 62,00 00,00 and a closing
  // 00,00.
  replace(
      "\"Class\"=\"Ports\"\n"
      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18\n",
      "\"class\"=\"Modems\"\n\"BLOB\"=hex(7):61,00,00,00,62,00,00,00,00,00\n");
  // An empty name is the key's default value, written as @. It belongs before the next line that
  // opens with a bracket, even one that is never closed.
  replace("garbage that is no registry line\n",
          "garbage that is no registry line\n@=\"default\"\n");
  const std::string timed = "{4d36e978-e325-11ce-bfc1-08002be10318}] ";
  const std::string hive = ReadFile(p.hive);
  // The touched key's times are new; take them from the result before comparing the rest.
  const std::size_t header = hive.find(timed) + timed.size();
  const std::size_t headerEnd = hive.find('\n', header);
  const std::size_t timeEnd = hive.find('\n', headerEnd + 1);
  replace(timed + "1702467430\n#time=1da2d9c1f9a8b3e\n",
          hive.substr(hive.find(timed), timeEnd + 1 - hive.find(timed)));
  // Only the section line is taken over: this key had no #time line, and one added to it would
  // make the comparison fail.
  replace("[Software\\\\No Time]\n",
          hive.substr(hive.find("[Software\\\\No Time]"),
                      hive.find('\n', hive.find("[Software\\\\No Time]")) + 1 -
                          hive.find("[Software\\\\No Time]")));
  EXPECT_EQ(hive, expected);
  // The times were copied from the result, so the comparison above cannot tell whether they
  // changed; this does.
  EXPECT_NE(hive.substr(header, headerEnd - header), "1702467430");
}

TEST(WineRegistry, KeepsNamesAndTextBeyondAsciiInWinesEscapes) {
  Prefix p;
  WineRegistry registry(p.prefix);
  const std::string key = "Software\\K\xc3\xb6rvel";  // Körvel
  ASSERT_EQ(registry.CreateKey(key), 0u);
  // ö (U+00F6) before ß, ß (U+00DF) before the hex digit e, Ω (U+03A9) before the digit 1.
  ASSERT_EQ(registry.SetStringValue(key,
                                    "Gr\xc3\xb6\xc3\x9f"
                                    "e",
                                    "\xce\xa9"
                                    "1"),
            0u);

  const std::string hive = ReadFile(p.hive);
  EXPECT_NE(hive.find("[Software\\\\K\\xf6rvel] "), std::string::npos) << hive;
  // The escape \x takes up to four hex digits, so ß before e needs all of them: \xdfe would be
  // read as one character. The letter r and a backslash cannot continue a number, so \xf6 stays
  // short.
  EXPECT_NE(hive.find("\n\"Gr\\xf6\\x00df"
                      "e\"=\"\\x03a9"
                      "1\"\n"),
            std::string::npos)
      << hive;
  std::string data;
  ASSERT_TRUE(registry.ReadStringValue("SOFTWARE\\K\xc3\xb6RVEL",
                                       "Gr\xc3\xb6\xc3\x9f"
                                       "E",
                                       data));
  EXPECT_EQ(data,
            "\xce\xa9"
            "1");
}

TEST(WineRegistry, ValuesNeedTheirKey) {
  Prefix p;
  WriteFile(p.hive, kHive);
  WineRegistry registry(p.prefix);
  // Setting a value does not create the key, and the refused call leaves the hive as it was.
  EXPECT_EQ(registry.SetStringValue(kSetupClass, "Class", "KorvelCanNode"), kErrorFileNotFound);
  EXPECT_NE(registry.LastFailure(), "");
  EXPECT_EQ(ReadFile(p.hive), kHive);
}

// A wineserver of the prefix, as far as the files tell: its folder named in the prefix and a
// lock on server-<dev>-<ino>/lock held by another process (F_GETLK does not show our own).
class RunningWineServer {
 public:
  // The server folder is named after the prefix's device and inode in hexadecimal: device 0x801
  // and inode 0x2a give server-801-2a. The lock file is created here but stays unlocked until
  // Start.
  RunningWineServer(const std::string& prefix, const std::string& tmp) {
    struct stat info {};
    EXPECT_EQ(stat(prefix.c_str(), &info), 0);
    char server[80];
    std::snprintf(server, sizeof server, "/wine-Ab12Cd/server-%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    WriteFile(prefix + "/wineserver", "wine-Ab12Cd\n");
    mkdir((tmp + "/wine-Ab12Cd").c_str(), 0700);
    mkdir((tmp + server).c_str(), 0700);
    lock_ = tmp + server + "/lock";
    WriteFile(lock_, "");
  }

  ~RunningWineServer() { Stop(); }

  // The child takes the lock, reports the outcome through ready and then waits on hold. The parent
  // returns after reading that report, so a test can rely on the lock as soon as Start is done.
  void Start() {
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      // The child must give up its copy of hold's write end, or its own read would not see the end
      // when the parent closes.
      close(hold[1]);
      const int fd = open(lock_.c_str(), O_RDWR);
      // l_start and l_len stay zero, which locks the whole file however long it is.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char ignored;
      while (read(hold[0], &ignored, 1) > 0) {
      }
      // _exit skips the buffers and exit handlers copied from the test process. The lock goes with
      // the process.
      _exit(0);
    }
    // With this copy open, the read below would block for ever if the child died before writing.
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 1);
  }

  void Stop() {
    if (child_ <= 0) return;
    // Closing hold ends the child's read and so the child; waiting first would not return. After
    // waitpid the lock is free, and child_ = -1 makes a second Stop do nothing.
    close(hold_);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
  }

  pid_t pid() const { return child_; }

 private:
  std::string lock_;
  pid_t child_ = -1;
  int hold_ = -1;
};

// Points TMPDIR at a folder of the test's own while it lives.
class TemporaryTmpDir {
 public:
  explicit TemporaryTmpDir(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, hadOld_ = true;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryTmpDir() {
    if (hadOld_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string old_;
  // Tells an unset TMPDIR from an empty one, so that it is unset again afterwards.
  bool hadOld_ = false;
};

TEST(WinePrefix, ServerRunsOnlyWhileItsLockIsHeld) {
  Prefix p;
  TempFolder tmp;
  TemporaryTmpDir tmpdir(tmp.path());
  std::string why;
  EXPECT_FALSE(p.prefix.ServerRunning(why)) << "no wineserver file";
  WriteFile(p.folder.Path("wineserver"), "wine-Gone00\n");
  EXPECT_FALSE(p.prefix.ServerRunning(why)) << "no server folder";

  // Rewrites the wineserver file so that it names a folder that exists.
  RunningWineServer server(p.folder.path(), tmp.path());
  EXPECT_FALSE(p.prefix.ServerRunning(why)) << "a lock file nobody locks";
  server.Start();
  EXPECT_TRUE(p.prefix.ServerRunning(why));
  EXPECT_EQ(why, "the Wine server of " + p.folder.path() + " is running (process " +
                     std::to_string(server.pid()) + ") and owns its registry");
  server.Stop();
  EXPECT_FALSE(p.prefix.ServerRunning(why));
}

TEST(WineRegistry, RefusesToWriteWhileThePrefixsServerRuns) {
  Prefix p;
  TempFolder tmp;
  // Must come before the first write is tried, since the server's folder is looked for in TMPDIR.
  TemporaryTmpDir tmpdir(tmp.path());
  WriteFile(p.hive, kHive);
  RunningWineServer server(p.folder.path(), tmp.path());
  server.Start();

  WineRegistry registry(p.prefix);
  EXPECT_EQ(registry.OpenKey("Software\\Wine\\Drives"), 0u) << "reading stays possible";
  EXPECT_EQ(registry.CreateKey("Software\\Wine\\Drives"), 0u) << "nothing to write";
  EXPECT_EQ(registry.CreateKey(kSetupClass), kErrorAccessDenied);
  EXPECT_NE(registry.LastFailure().find("the Wine server of " + p.folder.path() + " is running"),
            std::string::npos)
      << registry.LastFailure();
  EXPECT_EQ(registry.SetStringValue("Software\\Wine\\Drives", "e:", "hd"), kErrorAccessDenied);
  EXPECT_EQ(ReadFile(p.hive), kHive);

  server.Stop();
  // The same registry object succeeds now, so the server has to be looked for at the time of the
  // write.
  EXPECT_EQ(registry.CreateKey(kSetupClass), 0u) << registry.LastFailure();
}

// The hive of a prefix that belongs to someone else keeps its mode, and the write leaves no
// temporary file behind.
TEST(WineRegistry, ReplacesTheHiveAtomicallyWithItsMode) {
  Prefix p;
  WriteFile(p.hive, kHive);
  ASSERT_EQ(chmod(p.hive.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(p.hive.c_str(), &before), 0);
  WineRegistry registry(p.prefix);
  ASSERT_EQ(registry.CreateKey(kInterfaceClass), 0u);
  struct stat after {};
  ASSERT_EQ(stat(p.hive.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  std::string listing;
  for (const auto& entry : std::filesystem::directory_iterator(p.folder.path())) {
    listing += entry.path().filename().string() + " ";
  }
  EXPECT_EQ(listing, "system.reg ");
}

TEST(WineRegistry, AHiveThatCannotBeWrittenIsAFailureWithItsReason) {
  Prefix p;
  // The folder itself is missing, and creating a key does not create it.
  WineRegistry registry(WinePrefix(p.folder.Path("missing")));
  EXPECT_EQ(registry.OpenKey(kSetupClass), kErrorFileNotFound);
  EXPECT_EQ(registry.CreateKey(kSetupClass), kErrorFileNotFound);
  EXPECT_NE(registry.LastFailure().find(p.folder.Path("missing/system.reg")), std::string::npos)
      << registry.LastFailure();
}

}  // namespace
}  // namespace tervane::platform
