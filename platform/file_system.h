#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervane::platform {

// Result codes as the Windows services give them: 0 success, 1 "false" (nothing more), values
// with the top bit set are failures. A Windows error number n > 0 becomes 0x80070000 | (n & 0xFFFF).
using ResultCode = std::int32_t;
constexpr ResultCode kResultOk = 0;
constexpr ResultCode kResultFalse = 1;
constexpr ResultCode kResultNotImplemented = static_cast<ResultCode>(0x80004001);
constexpr ResultCode kResultNoInterface = static_cast<ResultCode>(0x80004002);
constexpr ResultCode kResultFail = static_cast<ResultCode>(0x80004005);
constexpr ResultCode kResultInvalidFunction = static_cast<ResultCode>(0x80030001);  // STG_E_

// Windows error numbers the back-ends report (GetLastError values).
enum WindowsError : std::uint32_t {
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorSharingViolation = 32,
  kErrorHandleDiskFull = 39,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorModuleNotFound = 126,
  kErrorAlreadyExists = 183,
  kErrorBadExeFormat = 193,
  kErrorFilenameExcedRange = 206,
  kErrorNoToken = 1008,
};

// The failure code of a Windows error number, as FileStream and the XML objects report it.
constexpr ResultCode ResultFromWindowsError(std::int64_t error) {
  return error > 0 ? static_cast<ResultCode>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu))
                   : static_cast<ResultCode>(error);
}

// Drive kinds, with GetDriveTypeW's numbers.
enum DriveType : unsigned {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};

// One entry of a folder listing.
struct FolderEntry {
  std::string name;  // the entry's own name
  bool isDirectory = false;
  bool isLink = false;  // a symbolic link (never a directory here, whatever it leads to)
};

// An open file. Reads and writes move the file's position; failures are Windows error numbers.
// Destroying it closes the file without a word; a file whose content must be known to have
// reached the disk is flushed and closed with Flush and Close, which report their failures.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Reads up to `count` bytes at the current position; `done` is 0 at the end of the file.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t& done) = 0;
  virtual std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t& done) = 0;
  // origin 0 from the start, 1 from the current position, 2 from the end.
  virtual std::uint32_t Seek(std::int64_t distance, int origin, std::uint64_t& newPosition) = 0;
  virtual std::uint32_t Size(std::uint64_t& size) = 0;
  // Forces what was written to stable storage (fsync, FlushFileBuffers): a full disk or an I/O
  // error that the writes themselves did not show comes out here.
  virtual std::uint32_t Flush() = 0;
  // Closes the file now, with the error the close gives (some file systems report a failed
  // write-back only then). The file is closed either way; every later call fails with
  // kErrorInvalidHandle.
  virtual std::uint32_t Close() = 0;
};

// The machine's files and drives as the setup assistant names them. Paths are UTF-8. A path
// that begins with a drive letter and a colon ("C:\Program Files\...") is a Windows path on that
// drive, with backslashes; any other path is the host's own (the program's folder, the current
// folder) and uses Separator(). Every operation that fails gives a Windows error number (0 when
// it succeeded), so that the setup logic reads the same on every back-end.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // GetDriveTypeW of a root such as "C:\".
  virtual DriveType GetDriveType(const std::string& root) = 0;

  // Lists a folder (its path without a trailing separator), in the order the platform gives,
  // without "." and "..": false when the listing cannot start. A link to a folder is listed as
  // a file, so that a walk never follows it.
  virtual bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) = 0;

  // Opens an existing file for reading (others may read it too).
  virtual std::uint32_t OpenForReading(const std::string& path, std::unique_ptr<OpenFile>& file) = 0;
  // Creates the file, or empties it when it exists, for writing.
  virtual std::uint32_t CreateForWriting(const std::string& path, std::unique_ptr<OpenFile>& file) = 0;
  // Renames a file in place; an existing file at `to` is not replaced (kErrorAlreadyExists).
  virtual std::uint32_t MoveFile(const std::string& from, const std::string& to) = 0;
  // Replaces `to` with `from` (used to put a file back from its backup).
  virtual std::uint32_t ReplaceFile(const std::string& from, const std::string& to) = 0;
  virtual bool FileExists(const std::string& path) = 0;

  // The current working directory, without a trailing separator.
  virtual std::string CurrentDirectory() = 0;
  virtual std::uint32_t SetCurrentDirectory(const std::string& path) = 0;
  // The separator of the host's own paths: '/' or '\'.
  virtual char Separator() const = 0;
  // The longest path the back-end accepts (259 characters, as the setup logic limits them).
  static constexpr std::size_t kMaxPath = 259;
};

}  // namespace tervane::platform
