/*
 * Runs a program or a command script and waits for its exit status. Both public calls widen their
 * text and meet in SpawnAndWait, which quotes each argument and hands the list to the C run time.
 * A result of -1 can be a real exit status or a failure to start; the failure text is written only
 * in the second case.
 */
#include "platform/win32/win32_process_runner.h"

#include <windows.h>

#include <process.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/wide_text.h"

namespace tervane::platform {
namespace {

// The arguments are the child's whole argv, its own name first, and not just what follows the
// name.
int SpawnAndWait(const std::wstring& program, const std::vector<std::wstring>& arguments,
                 std::string& failure) {
  std::vector<std::wstring> quoted;
  quoted.reserve(arguments.size() + 1);
  for (const std::wstring& argument : arguments) {
    quoted.push_back(Win32ProcessRunner::QuoteArgument(argument));
  }
  // With no arguments at all, the program's path stands in as argv[0].
  if (quoted.empty()) quoted.push_back(Win32ProcessRunner::QuoteArgument(program));
  std::vector<const wchar_t*> argv;
  // These pointers lead into the strings of quoted, which must not change until the spawn has
  // returned.
  for (const std::wstring& argument : quoted) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  // A spawn that succeeds need not clear errno, and an old value would make an exit status of -1
  // look like a failure to start.
  errno = 0;
  const intptr_t status = _wspawnv(_P_WAIT, program.c_str(), argv.data());
  // An exit status of -1 is a status like any other; only errno tells a failure to start.
  if (status == -1 && errno != 0) {
    failure = "cannot start " + wide::Narrow(program) + ": " + std::strerror(errno);
    return -1;
  }
  return static_cast<int>(status);
}

}  // namespace

std::wstring Win32ProcessRunner::QuoteArgument(const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish between the blanks of the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  // For a\"b the one backslash before the quote becomes 1 * 2 + 1 = 3, giving "a\\\"b"; in a\b c
  // it stays single.
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Before the closing quote, too.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

int Win32ProcessRunner::RunAndWait(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   std::string& failure) {
  std::vector<std::wstring> wideArguments;
  for (const std::string& argument : arguments) wideArguments.push_back(wide::Widen(argument));
  return SpawnAndWait(wide::Widen(program), wideArguments, failure);
}

int Win32ProcessRunner::RunScriptAndWait(const std::string& script, std::string& failure) {
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more means no path was stored.
  if (length == 0 || length >= MAX_PATH) {
    failure = "the system folder is not known: " + wide::ErrorText(GetLastError());
    return -1;
  }
  const std::wstring interpreter = std::wstring(system) + L"\\cmd.exe";
  return SpawnAndWait(interpreter, {L"cmd.exe", L"/c", wide::Widen(script)}, failure);
}

}  // namespace tervane::platform
