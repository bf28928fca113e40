#pragma once

#include "platform/user_rights.h"

namespace tervane::platform {

// The machine administrator on Linux is root: the process acts with effective user 0.
class PosixUserRights final : public UserRights {
 public:
  bool IsUserAdministrator() override;
};

}  // namespace tervane::platform
