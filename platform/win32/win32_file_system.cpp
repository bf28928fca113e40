/*
 * Implements file and folder access over the wide Win32 calls, converting UTF-16 names at the
 * boundary in both directions. Both ways of opening a file pass through one helper, which hands
 * back an object that owns the handle and does the reading, writing and seeking. Operations that
 * return a number give 0 for success and a Windows error otherwise, while the listing and the
 * existence check answer with a bool. Folder paths are built without a trailing separator.
 */
#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/win32/wide_text.h"

// <windows.h> maps these names to their wide calls; here they are our own members.
#undef GetDriveType
#undef MoveFile
#undef ReplaceFile
#undef SetCurrentDirectory

namespace tervane::platform {
namespace {

std::uint32_t LastError() {
  return static_cast<std::uint32_t>(GetLastError());
}

// Owns one open handle, which is null once Close has run, so the destructor does not close it a
// second time.
class Win32OpenFile final : public OpenFile {
 public:
  explicit Win32OpenFile(HANDLE handle) : handle_(handle) {}
  ~Win32OpenFile() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Win32OpenFile(const Win32OpenFile&) = delete;
  Win32OpenFile& operator=(const Win32OpenFile&) = delete;

  // Loops because one ReadFile may give fewer bytes than asked. End of file is not an error:
  // asking for 10 bytes with 4 left returns 0 with `done` at 4. After a failure `done` still
  // counts the bytes already read.
  std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    while (done < count) {
      DWORD got = 0;
      if (!ReadFile(handle_, static_cast<char*>(buffer) + done, count - done, &got, nullptr)) {
        return LastError();
      }
      if (got == 0) break;
      done += got;
    }
    return 0;
  }

  std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    while (done < count) {
      DWORD wrote = 0;
      if (!WriteFile(handle_, static_cast<const char*>(buffer) + done, count - done, &wrote,
                     nullptr)) {
        return LastError();
      }
      // A successful write that moves nothing would otherwise repeat this loop forever.
      if (wrote == 0) return ERROR_WRITE_FAULT;
      done += wrote;
    }
    return 0;
  }

  std::uint32_t Seek(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    // Indexed by `origin`: 0 is the start, 1 the current position, 2 the end. The range check
    // below has to come before the lookup.
    static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin < 0 || origin > 2) return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle_, move, &position, kMethod[origin])) return LastError();
    // Set only on success; a failed seek leaves the caller's value as it was.
    newPosition = static_cast<std::uint64_t>(position.QuadPart);
    return 0;
  }

  std::uint32_t Size(std::uint64_t& size) override {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle_, &length)) return LastError();
    size = static_cast<std::uint64_t>(length.QuadPart);
    return 0;
  }

  std::uint32_t Flush() override { return FlushFileBuffers(handle_) ? 0 : LastError(); }

  std::uint32_t Close() override {
    // The handle is given up whatever CloseHandle answers; the calls after it get no handle
    // (not INVALID_HANDLE_VALUE, which is also the process's own pseudo-handle).
    HANDLE handle = std::exchange(handle_, nullptr);
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    return CloseHandle(handle) ? 0 : LastError();
  }

 private:
  HANDLE handle_;
};

// Keeps only a file on disk: a walk over a whole drive may name a device or a pipe.
std::uint32_t Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags, std::unique_ptr<OpenFile>& file) {
  HANDLE handle = CreateFileW(wide::Widen(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // No object owns the handle yet, so it has to be closed here. `file` is assigned only on
    // success.
    CloseHandle(handle);
    return ERROR_ACCESS_DENIED;
  }
  file = std::make_unique<Win32OpenFile>(handle);
  return 0;
}

}  // namespace

DriveType Win32FileSystem::GetDriveType(const std::string& root) {
  // The Windows number is carried over unchanged, so DriveType's values have to match the DRIVE_
  // constants.
  return static_cast<DriveType>(GetDriveTypeW(wide::Widen(root).c_str()));
}

bool Win32FileSystem::ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW found{};
  // The separator is added here, so "C:" searches "C:\*".
  HANDLE search = FindFirstFileW(wide::Widen(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const wchar_t* name = found.cFileName;
    // Skips "." and "..", which would lead a walk back to the same folder or its parent; ".git" is
    // kept. In a do-while, `continue` still runs the FindNextFileW condition, so the search moves
    // on.
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A junction carries both the directory and the reparse attribute; it is listed with isLink
    // true and isDirectory false.
    const bool isDirectory = !isLink && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back({wide::Narrow(name), isDirectory, isLink});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

std::uint32_t Win32FileSystem::OpenForReading(const std::string& path,
                                              std::unique_ptr<OpenFile>& file) {
  // Other opens may read the file meanwhile, but not write to it or delete it.
  return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, file);
}

std::uint32_t Win32FileSystem::CreateForWriting(const std::string& path,
                                                std::unique_ptr<OpenFile>& file) {
  // A reparse point at the name may have been planted between the move of the old file and
  // this call: it is not written through.
  const DWORD attributes = GetFileAttributesW(wide::Widen(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit included, so it is ruled out first;
  // otherwise a name that does not exist yet would be refused.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, file);
}

std::uint32_t Win32FileSystem::MoveFile(const std::string& from, const std::string& to) {
  return MoveFileW(wide::Widen(from).c_str(), wide::Widen(to).c_str()) ? 0 : LastError();
}

std::uint32_t Win32FileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
  return MoveFileExW(wide::Widen(from).c_str(), wide::Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)
             ? 0
             : LastError();
}

bool Win32FileSystem::FileExists(const std::string& path) {
  // True for a folder as well; attributes that cannot be read for whatever reason count as absent.
  return GetFileAttributesW(wide::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Win32FileSystem::CurrentDirectory() {
  // The sizing call counts the terminating zero, the second call does not: for "C:\work" `length`
  // is 8 and `written` 7, hence the resize below.
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "";
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  // A result of `length` or more means the folder grew longer between the two calls, and the
  // buffer was not filled.
  if (written == 0 || written >= length) return "";
  folder.resize(written);
  // A drive's root keeps no trailing separator either ("C:"), like every other folder here.
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return wide::Narrow(folder);
}

std::uint32_t Win32FileSystem::SetCurrentDirectory(const std::string& path) {
  // The current folder belongs to the whole process, so this changes how relative paths resolve on
  // every thread.
  return SetCurrentDirectoryW(wide::Widen(path).c_str()) ? 0 : LastError();
}

}  // namespace tervane::platform
