/*
 * Exercises three POSIX pieces: loading shared libraries, finding the running program's folder,
 * and telling whether the user is an administrator. The loader test first goes through refusals,
 * checking the null result, the error code and part of the detail text, and then loads a real
 * library and calls a function from it. That second half depends on the math library being found
 * on the machine.
 */
#include "platform/posix/posix_dynamic_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/posix_user_rights.h"
#include "platform/posix/program_folder.h"
#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

// A library that every test machine has: the C math library, found beside the C library that
// this program runs with.
std::string MathLibrary() {
  for (const char* path :
       {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
        "/lib/aarch64-linux-gnu/libm.so.6", "/usr/lib64/libm.so.6", "/lib64/libm.so.6"}) {
    if (std::ifstream(path)) return path;
  }
  return "";
}

TEST(PosixDynamicLibraries, LoadsByAbsolutePathOnlyAndSaysWhyNot) {
  test::TempFolder folder;
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before Load sees it.
  std::ofstream(folder.Path("libText.so")) << "not a library\n";
  PosixDynamicLibraries libraries;
  const struct {
    std::string path;
    std::uint32_t error;
    std::string detail;  // a part of it
  } cases[] = {
      {folder.Path("libQvLEDUtil.so"), kErrorModuleNotFound, "No such file"},
      {folder.Path("libText.so"), kErrorBadExeFormat, "libText.so"},
      {"libm.so.6", kErrorInvalidParameter, "absolute path"},
      {"./libQvLEDUtil.so", kErrorInvalidParameter, "absolute path"},
  };
  for (const auto& c : cases) {
    std::uint32_t error = 0;
    std::string detail;
    EXPECT_EQ(libraries.Load(c.path, error, detail), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << c.path << ": " << detail;
  }
  EXPECT_EQ(libraries.LibraryFileName("QvLEDUtil"), "libQvLEDUtil.so");

  const std::string math = MathLibrary();
  // The skip returns from the test here, after the refusal cases have already run.
  if (math.empty()) GTEST_SKIP() << "no libm.so.6 at the usual places";
  // Starts at a nonzero value so that the zero below proves a successful Load writes the code.
  std::uint32_t error = 99;
  std::string detail;
  auto library = libraries.Load(math, error, detail);
  ASSERT_NE(library, nullptr) << detail;
  EXPECT_EQ(error, 0u);
  auto cosine = reinterpret_cast<double (*)(double)>(library->Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->Symbol("FindDevice"), nullptr);
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
  // Ties the test to its executable's file name: renaming the binary makes this fail.
  EXPECT_TRUE(std::ifstream(folder + "/platform_posix_dynamic_library_test"));
}

TEST(PosixUserRights, AdministratorIsEffectiveUserZero) {
  EXPECT_EQ(PosixUserRights().IsUserAdministrator(), geteuid() == 0);
}

}  // namespace
}  // namespace tervane::platform
