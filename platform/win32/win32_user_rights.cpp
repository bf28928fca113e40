/*
 * Decides whether the caller counts as an administrator by building a temporary security
 * descriptor in memory and letting AccessCheck judge the caller's token against it; any step that
 * fails yields false.
 */
#include "platform/win32/win32_user_rights.h"

#include <windows.h>

namespace tervane::platform {

bool Win32UserRights::IsUserAdministrator() {
  constexpr DWORD kTokenAccess = TOKEN_DUPLICATE | TOKEN_QUERY;  // 0x000A
  constexpr DWORD kAccessRead = 1;
  constexpr DWORD kAccessWrite = 2;

  HANDLE token = nullptr;
  // An impersonating thread's own token takes precedence; ERROR_NO_TOKEN merely means the thread
  // has none, so the process token is used. TRUE opens it under the process's identity, not the
  // impersonated one.
  if (!OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN) return false;
    if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, &token)) return false;
  }

  bool administrator = false;
  HANDLE impersonation = nullptr;
  PSID administrators = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;

  // One pass that any failing step leaves; the clean-up below runs on every path.
  do {
    // AccessCheck accepts only impersonation tokens, and a process token is a primary one.
    if (!DuplicateToken(token, SecurityImpersonation, &impersonation)) break;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
      break;
    }
    descriptor = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (descriptor == nullptr) break;
    if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) break;
    // ACCESS_ALLOWED_ACE already includes the SID's first DWORD, hence the subtraction: 8 + 12 +
    // 16 - 4 = 32 bytes for this two-part SID.
    const DWORD listSize =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(administrators) - sizeof(DWORD);
    list = static_cast<PACL>(LocalAlloc(LPTR, listSize));
    if (list == nullptr) break;
    if (!InitializeAcl(list, listSize, ACL_REVISION2)) break;
    if (!AddAccessAllowedAce(list, ACL_REVISION2, kAccessRead | kAccessWrite, administrators)) {
      break;
    }
    if (!SetSecurityDescriptorDacl(descriptor, TRUE, list, FALSE)) break;
    // AccessCheck rejects a descriptor without an owner and a group.
    SetSecurityDescriptorGroup(descriptor, administrators, FALSE);
    SetSecurityDescriptorOwner(descriptor, administrators, FALSE);
    if (!IsValidSecurityDescriptor(descriptor)) break;

    GENERIC_MAPPING mapping{kAccessRead, kAccessWrite, 0, kAccessRead | kAccessWrite};
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    // The return value tells only that the check ran; the verdict is in status.
    if (AccessCheck(descriptor, impersonation, kAccessRead, &mapping, &privileges,
                    &privilegesSize, &granted, &status)) {
      administrator = status != FALSE;
    }
  } while (false);

  // The descriptor points to the list and the SID without copying them, so all three must outlive
  // AccessCheck.
  if (list != nullptr) LocalFree(list);
  if (descriptor != nullptr) LocalFree(descriptor);
  if (administrators != nullptr) FreeSid(administrators);
  if (impersonation != nullptr) CloseHandle(impersonation);
  CloseHandle(token);
  return administrator;
}

}  // namespace tervane::platform
