#pragma once

#include "platform/user_rights.h"

namespace tervane::platform {

// Whether the caller's token would be granted access to a security descriptor that grants it to
// the built-in Administrators group alone: an access check, so that a member of the group
// without elevation (the group held for deny checks only) is not taken for an administrator.
class Win32UserRights final : public UserRights {
 public:
  bool IsUserAdministrator() override;
};

}  // namespace tervane::platform
