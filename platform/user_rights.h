#pragma once

#include <string>

namespace tervane::platform {

// Whether the running program acts with the machine administrator's rights.
class UserRights {
 public:
  virtual ~UserRights() = default;
  virtual bool IsUserAdministrator() = 0;
  // Why the last IsUserAdministrator() said no, in words for the log: what the machine's
  // administrator is and how to run as it. Empty when the check said yes or has nothing to add.
  virtual std::string RefusalReason() const { return {}; }
};

}  // namespace tervane::platform
