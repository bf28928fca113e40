// Win32ProcessRunner: every argument reaches the child as the one argument it was.

#include "platform/win32/win32_process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

TEST(Win32ProcessRunnerTest, QuotesArgumentsAsTheRunTimeSplitsThem) {
  struct Case {
    const wchar_t* argument;
    // For a\\"b c the two backslashes before the quote become four, a fifth escapes the quote, and
    // the space puts the whole in quotes.
    const wchar_t* onCommandLine;
  };
  const Case cases[] = {
      {L"COM3", L"COM3"},
      {L"C:\\Imvera\\kvra-Q7B.eec", L"C:\\Imvera\\kvra-Q7B.eec"},
      {L"C:\\Program Files\\kvra-Q7B.eec", L"\"C:\\Program Files\\kvra-Q7B.eec\""},
      {L"", L"\"\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      // Backslashes are doubled only where a quote follows them, the closing one included.
      {L"C:\\My Folder\\", L"\"C:\\My Folder\\\\\""},
      {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32ProcessRunner::QuoteArgument(c.argument), c.onCommandLine);
  }
}

TEST(Win32ProcessRunnerTest, RunsAScriptThroughTheCommandInterpreterAndGivesItsStatus) {
  test::TempFolder temp;
  std::string folder = temp.path();
  for (char& c : folder) c = c == '/' ? '\\' : c;
  // Widens byte by byte, which keeps the path intact only while it is ASCII.
  const std::wstring wideFolder(folder.begin(), folder.end());
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  // The script is named without a folder and writes ran.txt relative to the current directory, so
  // both resolve here.
  ASSERT_TRUE(SetCurrentDirectoryW(wideFolder.c_str()));
  {
    // Share mode 0 keeps others from opening the file, so the handle has to be closed before the
    // script runs.
    HANDLE script = CreateFileW(L"install.cmd", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(script, INVALID_HANDLE_VALUE);
    const char text[] = "@echo off\r\necho ran> ran.txt\r\nexit /b 7\r\n";
    DWORD written = 0;
    // The size less one leaves the terminating NUL out of the script.
    WriteFile(script, text, sizeof text - 1, &written, nullptr);
    CloseHandle(script);
  }
  Win32ProcessRunner runner;
  std::string failure;
  // 7 can be neither plain success nor the -1 expected below for a program that cannot start.
  EXPECT_EQ(runner.RunScriptAndWait("install.cmd", failure), 7) << failure;
  EXPECT_NE(GetFileAttributesW(L"ran.txt"), INVALID_FILE_ATTRIBUTES);

  EXPECT_EQ(runner.RunAndWait(folder + "\\absent.exe", {"absent.exe"}, failure), -1);
  EXPECT_NE(failure.find("absent.exe"), std::string::npos) << failure;
  // Windows does not remove a process's current directory, so leave it before `temp` is destroyed.
  SetCurrentDirectoryW(previous);
}

}  // namespace
}  // namespace tervane::platform
