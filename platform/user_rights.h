#pragma once

namespace tervane::platform {

// Whether the running program acts with the machine administrator's rights.
class UserRights {
 public:
  virtual ~UserRights() = default;
  virtual bool IsUserAdministrator() = 0;
};

}  // namespace tervane::platform
