#include "platform/posix/posix_dynamic_library.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/posix_user_rights.h"
#include "platform/posix/program_folder.h"
#include "platform/posix/wine_prefix.h"
#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

// A library that every test machine has: the C math library, found beside the C library that
// this program runs with.
std::string MathLibrary() {
  for (const char* path :
       {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
        "/lib/aarch64-linux-gnu/libm.so.6", "/usr/lib64/libm.so.6", "/lib64/libm.so.6"}) {
    if (std::ifstream(path)) return path;
  }
  return "";
}

TEST(PosixDynamicLibraries, LoadsByAbsolutePathOnlyAndSaysWhyNot) {
  test::TempFolder folder;
  std::ofstream(folder.Path("libText.so")) << "not a library\n";
  PosixDynamicLibraries libraries;
  const struct {
    std::string path;
    std::uint32_t error;
    std::string detail;  // a part of it
  } cases[] = {
      {folder.Path("libQvLEDUtil.so"), kErrorModuleNotFound, "No such file"},
      {folder.Path("libText.so"), kErrorBadExeFormat, "libText.so"},
      {"libm.so.6", kErrorInvalidParameter, "absolute path"},
      {"./libQvLEDUtil.so", kErrorInvalidParameter, "absolute path"},
  };
  for (const auto& c : cases) {
    std::uint32_t error = 0;
    std::string detail;
    EXPECT_EQ(libraries.Load(c.path, error, detail), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << c.path << ": " << detail;
  }
  EXPECT_EQ(libraries.LibraryFileName("QvLEDUtil"), "libQvLEDUtil.so");

  const std::string math = MathLibrary();
  if (math.empty()) GTEST_SKIP() << "no libm.so.6 at the usual places";
  std::uint32_t error = 99;
  std::string detail;
  auto library = libraries.Load(math, error, detail);
  ASSERT_NE(library, nullptr) << detail;
  EXPECT_EQ(error, 0u);
  auto cosine = reinterpret_cast<double (*)(double)>(library->Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->Symbol("FindDevice"), nullptr);
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(std::ifstream(folder + "/platform_posix_posix_dynamic_library_test"));
}

// The check as `uid` makes it: in this process for the running user, else (as root only) in a
// child whose effective user is `uid`. The answer, and the refusal's reason.
struct RightsAnswer {
  bool administrator = false;
  std::string reason;
};

RightsAnswer CheckAs(uid_t uid, const std::string& prefix) {
  PosixUserRights rights{WinePrefix(prefix)};
  if (uid == geteuid()) {
    const bool administrator = rights.IsUserAdministrator();
    return {administrator, rights.RefusalReason()};
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {false, "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(3);
    }
    const bool administrator = rights.IsUserAdministrator();
    const std::string reason = rights.RefusalReason();
    if (write(pipeFds[1], reason.data(), reason.size()) < 0) _exit(4);
    _exit(administrator ? 0 : 1);
  }
  close(pipeFds[1]);
  RightsAnswer answer;
  char buffer[1024];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    answer.reason.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the child as uid " << uid;
  answer.administrator = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return answer;
}

constexpr uid_t kOtherUser = 65534;

// A prefix's owner administers it when it may write the hive (or create it): the cases run as
// the running user, or as root as an ordinary user (so that file modes bind it).
TEST(PosixUserRights, TheOwnerOfAWritablePrefixIsItsAdministrator) {
  test::TempFolder folder;
  const bool root = geteuid() == 0;
  const uid_t user = root ? kOtherUser : geteuid();
  // The ordinary user must reach the folders below the test's own.
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);

  struct Case {
    const char* name;
    mode_t folderMode;
    int hiveMode;  // -1: no hive yet
    bool administrator;
    const char* reason;  // a part of it
  };
  const Case cases[] = {
      {"a hive it may write", 0755, 0644, true, ""},
      {"no hive yet, a folder it may write", 0700, -1, true, ""},
      {"a read-only hive", 0755, 0444, false, "system.reg cannot be written"},
      {"a read-only folder without a hive", 0555, -1, false, "cannot be written by its owner"},
      // The hive is replaced through a new file beside it.
      {"a read-only folder with a writable hive", 0555, 0644, false, "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = folder.Path(c.name);
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
    if (c.hiveMode >= 0) {
      std::ofstream(prefix + "/system.reg") << "WINE REGISTRY Version 2\n";
      ASSERT_EQ(chmod((prefix + "/system.reg").c_str(), static_cast<mode_t>(c.hiveMode)), 0);
      ASSERT_EQ(chown((prefix + "/system.reg").c_str(), user, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(chown(prefix.c_str(), user, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(prefix.c_str(), c.folderMode), 0);
    const RightsAnswer answer = CheckAs(user, prefix);
    EXPECT_EQ(answer.administrator, c.administrator) << answer.reason;
    if (c.administrator) {
      EXPECT_EQ(answer.reason, "");
    } else {
      EXPECT_NE(answer.reason.find(c.reason), std::string::npos) << answer.reason;
    }
    chmod(prefix.c_str(), 0755);
  }

  // WINEPREFIX may name a link to the prefix; what is not a prefix folder is nobody's to set up.
  const std::string own = folder.Path("a hive it may write");
  ASSERT_EQ(symlink(own.c_str(), folder.Path("link").c_str()), 0);
  EXPECT_TRUE(CheckAs(user, folder.Path("link")).administrator);
  std::ofstream(folder.Path("file")) << "";
  const struct {
    std::string prefix;
    const char* reason;
  } refused[] = {
      {folder.Path("missing"), "does not exist"},
      {folder.Path("file"), "is not a folder"},
  };
  for (const auto& r : refused) {
    const RightsAnswer answer = CheckAs(user, r.prefix);
    EXPECT_FALSE(answer.administrator) << r.prefix;
    EXPECT_NE(answer.reason.find(r.prefix + " " + r.reason), std::string::npos) << answer.reason;
  }
}

// Root is no prefix's administrator but its own: its files in a user's prefix would be files
// the user's Wine cannot change. The reason names the prefix, its owner and who to run as.
TEST(PosixUserRights, RootIsRefusedAnotherUsersPrefix) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a prefix to another user";
  test::TempFolder folder;
  const std::string users = folder.Path("users");
  const std::string roots = folder.Path("roots");
  for (const std::string& prefix : {users, roots}) {
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
    std::ofstream(prefix + "/system.reg") << "WINE REGISTRY Version 2\n";
  }
  ASSERT_EQ(chown(users.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown((users + "/system.reg").c_str(), kOtherUser, kOtherUser), 0);

  RightsAnswer answer = CheckAs(0, users);
  EXPECT_FALSE(answer.administrator);
  const passwd* other = getpwuid(kOtherUser);
  const std::string otherName =
      other != nullptr ? std::string(other->pw_name) + " (uid 65534)" : std::string("uid 65534");
  EXPECT_EQ(answer.reason, "The Wine prefix " + users + " belongs to " + otherName +
                               ", not to root (uid 0): run this program as " +
                               otherName.substr(0, otherName.find(" (")) + ".");
  EXPECT_TRUE(CheckAs(kOtherUser, users).administrator);
  EXPECT_TRUE(CheckAs(0, roots).administrator);

  // A hive root left in a user's prefix: the user may no longer write it.
  ASSERT_EQ(chown((users + "/system.reg").c_str(), 0, 0), 0);
  answer = CheckAs(kOtherUser, users);
  EXPECT_FALSE(answer.administrator);
  EXPECT_NE(answer.reason.find("(it belongs to root (uid 0))"), std::string::npos) << answer.reason;
}

}  // namespace
}  // namespace tervane::platform
