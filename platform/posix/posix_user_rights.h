#pragma once

#include <string>

#include "platform/posix/wine_prefix.h"
#include "platform/user_rights.h"

namespace tervane::platform {

// The machine the setup assistant prepares on Linux is a Wine prefix, and Wine's own rule says
// who administers it: the prefix's owner (Wine runs nothing in a prefix another user owns). So
// the administrator is the effective user when it owns the prefix folder and may write its
// registry hive, system.reg: write the folder, where the hive is replaced through a new file,
// and the hive itself when it exists. Anyone else is refused, root included: root's files in a
// user's prefix are files that user's Wine cannot change. A prefix that does not exist is
// refused too: there is no imaging software to prepare in it, and it is most often the wrong
// user's (`sudo` puts root's ~/.wine in place of the user's).
class PosixUserRights final : public UserRights {
 public:
  explicit PosixUserRights(const WinePrefix& prefix);

  bool IsUserAdministrator() override;
  std::string RefusalReason() const override { return reason_; }

 private:
  std::string prefix_;
  std::string reason_;
};

}  // namespace tervane::platform
