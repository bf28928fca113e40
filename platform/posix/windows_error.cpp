/*
 * Translates errno values through one switch: several may share a Windows number, and one that is
 * not listed becomes the general failure, so an unknown error still reads as an error.
 */
#include "platform/posix/windows_error.h"

#include <cerrno>

#include "platform/file_system.h"

namespace tervane::platform {
namespace {

// Windows error numbers that only this translation needs.
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorNotSameDevice = 17;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorDirNotEmpty = 145;
constexpr std::uint32_t kErrorCantResolveFilename = 1921;

}  // namespace

std::uint32_t WindowsErrorFromErrno(int error, ErrnoContext context) {
  switch (error) {
    case 0:
      return 0;
    // ENOENT is also what a missing parent folder gives; errno alone cannot tell that from a
    // missing file.
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EXDEV:
      return kErrorNotSameDevice;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ELOOP:
      return kErrorCantResolveFilename;
    // On Linux ENOTSUP has the same value, so it is covered here, and a case of its own would not
    // compile.
    case EOPNOTSUPP:
      return kErrorNotSupported;
    // The only errno for which the context counts; callers that pass none get the general failure.
    case EIO:
      if (context == ErrnoContext::kReading) return kErrorReadFault;
      if (context == ErrnoContext::kWriting) return kErrorWriteFault;
      return kErrorGenFailure;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace tervane::platform
