/*
 * Decides whether the effective user may administer the Wine prefix, and words the refusal when
 * not. The checks go from the general to the particular: the folder exists, is a folder, belongs
 * to the user, can be written, and then its registry hive can be written. The first one that fails
 * sets `reason_` and ends the call, so RefusalReason speaks of the latest IsUserAdministrator call
 * and is empty after a success.
 */
#include "platform/posix/posix_user_rights.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tervane::platform {
namespace {

// "name (uid N)", or "uid N" for a user without an account entry.
std::string UserText(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  // sysconf gives -1 when the system names no limit, hence the fallback size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error for getpwuid_r: it returns 0 and leaves `found` null, so
  // both must be tested.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(found->pw_name) + " (" + number + ")";
}

// The account name alone, for "run this program as ..."; the number when there is no name.
std::string UserName(uid_t uid) {
  // Relies on the form UserText builds: "root (uid 0)" is cut to "root", while "uid 1000" has no "
  // (" and stays whole.
  const std::string text = UserText(uid);
  const std::size_t open = text.find(" (");
  return open == std::string::npos ? text : text.substr(0, open);
}

// Whether the effective user may access `path` as `mode` asks (not the real user's view).
bool EffectiveAccess(const std::string& path, int mode, int& error) {
  // Without AT_EACCESS the check would use the real user, which differs from geteuid() in a
  // set-user-ID program. `error` is written on failure only.
  if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

PosixUserRights::PosixUserRights(const WinePrefix& prefix) : prefix_(prefix.Path()) {}

bool PosixUserRights::IsUserAdministrator() {
  reason_.clear();
  const uid_t user = geteuid();
  const std::string prefix = "The Wine prefix " + prefix_;

  struct stat folder {};
  if (stat(prefix_.c_str(), &folder) != 0) {
    // Saved at once, because UserText makes library calls that may change errno before the message
    // is put together.
    const int error = errno;
    if (error == ENOENT) {
      reason_ = prefix + " does not exist: run this program as the user whose prefix holds " +
                "Korvel Imvera (with WINEPREFIX naming it when it is not ~/.wine), not as " +
                UserText(user) + ".";
    } else {
      reason_ =
          prefix + " cannot be examined by " + UserText(user) + ": " + std::strerror(error) + ".";
    }
    return false;
  }
  if (!S_ISDIR(folder.st_mode)) {
    reason_ = prefix + " is not a folder.";
    return false;
  }
  // Ownership is compared by user number, since the access checks below would let root through in
  // another user's prefix.
  if (folder.st_uid != user) {
    reason_ = prefix + " belongs to " + UserText(folder.st_uid) + ", not to " + UserText(user) +
              ": run this program as " + UserName(folder.st_uid) + ".";
    return false;
  }

  int error = 0;
  // Creating or replacing a file in a folder takes both write and search permission.
  if (!EffectiveAccess(prefix_, W_OK | X_OK, error)) {
    reason_ = prefix + " cannot be written by its owner " + UserText(user) + ": " +
              std::strerror(error) + ".";
    return false;
  }
  const std::string hive = prefix_ + "/system.reg";
  // A missing hive is accepted: the folder check above has already shown that one can be created.
  if (!EffectiveAccess(hive, W_OK, error) && error != ENOENT) {
    reason_ = "The registry hive " + hive + " cannot be written by " + UserText(user);
    struct stat file {};
    // Names the hive's owner when it is someone else. This stat leaves `error` alone, so the text
    // below still gives the reason the access check failed.
    if (stat(hive.c_str(), &file) == 0 && file.st_uid != user) {
      reason_ += " (it belongs to " + UserText(file.st_uid) + ")";
    }
    reason_ += std::string(": ") + std::strerror(error) + ".";
    return false;
  }
  return true;
}

}  // namespace tervane::platform
