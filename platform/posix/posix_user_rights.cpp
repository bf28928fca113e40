#include "platform/posix/posix_user_rights.h"

#include <unistd.h>

namespace tervane::platform {

bool PosixUserRights::IsUserAdministrator() {
  return geteuid() == 0;
}

}  // namespace tervane::platform
