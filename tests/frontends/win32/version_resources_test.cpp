// Every binary the Windows build ships carries its version resource with the build's version,
// and each program exactly one application manifest, which asks for the rights it needs.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontends/win32/win32_text.h"
#include "version/version.h"

namespace tervane::win32 {
namespace {

// The build directory is taken as a path from the root of drive Z:. With /b as that directory,
// "tools/x.exe" becomes Z:\b\tools\x.exe.
std::wstring BuildPath(const std::string& relative) {
  std::string path = std::string("Z:") + TERVANE_BINARY_DIR + "/" + relative;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return Widen(path);
}

// A value of the version resource's US English, Unicode string table; "<none>" when missing.
std::string VersionString(const std::vector<char>& info, const char* name) {
  // The table's key is two hex numbers run together: language 0409, then code page 04B0, which is
  // 1200.
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + Widen(name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || value == nullptr) {
    return "<none>";
  }
  // The value points into `info` and ends in a null, so the length is not needed, but `info` must
  // outlive this conversion.
  return Narrow(static_cast<const wchar_t*>(value));
}

// The counter's address travels through the callback's LONG_PTR argument. Returning TRUE keeps the
// enumeration going; FALSE would stop it at the first match.
BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// Runs once per manifest name and counts that name's languages, so one name stored in two
// languages adds 2, not 1.
BOOL CALLBACK CountManifests(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR count) {
  EnumResourceLanguagesW(module, type, name, CountLanguage, count);
  return TRUE;
}

struct Manifest {
  int count = 0;     // RT_MANIFEST resources, every name and language
  std::string text;  // resource 1's
};

Manifest ReadManifest(const std::wstring& path) {
  Manifest manifest;
  // Loading as data runs no entry point and pulls in no dependent DLLs, so programs can be opened
  // here just to read their resources.
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return manifest;
  EnumResourceNamesW(module, RT_MANIFEST, CountManifests,
                     reinterpret_cast<LONG_PTR>(&manifest.count));
  if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const HGLOBAL loaded = LoadResource(module, found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    // A resource is not null-terminated, so its length has to come from SizeofResource.
    if (bytes != nullptr) manifest.text.assign(bytes, SizeofResource(module, found));
  }
  // The locked bytes belong to the loaded module, so the text has to be copied out before this
  // call.
  FreeLibrary(module);
  return manifest;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(VersionResources, EveryShippedBinaryNamesTheProductItsVersionAndWhatItIs) {
  unsigned major = 0, minor = 0, patch = 0;
  // The three numbers are the base for the packed versions checked below, so the test stops here
  // if they cannot be read.
  ASSERT_EQ(std::sscanf(Version(), "%u.%u.%u", &major, &minor, &patch), 3) << Version();

  const struct {
    const char* path;  // in the build tree
    const char* description;
    const char* executionLevel;  // nullptr: no manifest (the DLL)
    bool window;                 // Common Controls 6 and DPI awareness
  } cases[] = {
      {"frontends/win32/TervaneUpdate.exe", "Tervane Firmware Updater", "asInvoker", true},
      {"frontends/win32/Korvel-Imvera-Quelar-Update.exe", "Quelar Update for Korvel Imvera",
       "requireAdministrator", true},
      {"frontends/terminal/tervane-update.exe", "Tervane firmware updater (console)", "asInvoker",
       false},
      {"frontends/terminal/korvel-imvera-quelar-update.exe",
       "Quelar Update for Korvel Imvera (console)", "requireAdministrator", false},
      {"tools/tervane-image.exe", "Tervane image tool", "asInvoker", false},
      {"qvledutil/QvLEDUtil.dll", "Quelar device utility library", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::wstring path = BuildPath(c.path);
    const std::string fileName = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
    const bool program = fileName.ends_with(".exe");

    DWORD ignored = 0;
    // A size of 0 means there is no version resource or the file cannot be read. The assertion
    // then ends the whole test, later rows included.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The query "\" asks for the fixed block. The pointer it returns leads into `info`, so there
    // is nothing to free.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD holds two 16-bit parts, the first in the high half. Version 2.5.7 gives
    // 0x00020005 here and 0x00070000 in the low DWORD, whose fourth part must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwFileType, program ? DWORD{VFT_APP} : DWORD{VFT_DLL});

    EXPECT_EQ(VersionString(info, "ProductName"), "Tervane");
    EXPECT_EQ(VersionString(info, "CompanyName"), "Tervane");
    EXPECT_EQ(VersionString(info, "FileVersion"), Version());
    EXPECT_EQ(VersionString(info, "ProductVersion"), Version());
    EXPECT_EQ(VersionString(info, "FileDescription"), c.description);
    EXPECT_EQ(VersionString(info, "OriginalFilename"), fileName);
    // The internal name is the file name up to its last dot: "tervane-image.exe" gives
    // "tervane-image".
    EXPECT_EQ(VersionString(info, "InternalName"), fileName.substr(0, fileName.rfind('.')));
    EXPECT_TRUE(Has(VersionString(info, "LegalCopyright"), "Tervane"));

    const Manifest manifest = ReadManifest(path);
    // The DLL must carry no manifest at all, and the text checks below would have nothing to read.
    if (c.executionLevel == nullptr) {
      EXPECT_EQ(manifest.count, 0);
      continue;
    }
    // Exactly one: the toolchain's default manifest would stand beside ours.
    EXPECT_EQ(manifest.count, 1);
    // The closing quote is part of the search, so a longer level that merely starts with the
    // expected one does not match.
    EXPECT_TRUE(Has(manifest.text,
                    "<requestedExecutionLevel level=\"" + std::string(c.executionLevel) + "\""))
        << manifest.text;
    // Compared with the flag rather than just expected, so the console programs fail if they do
    // ask for these window features. The same goes for PerMonitorV2 below.
    EXPECT_EQ(Has(manifest.text, "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              c.window)
        << manifest.text;
    EXPECT_EQ(Has(manifest.text, "PerMonitorV2"), c.window) << manifest.text;
  }
}

}  // namespace
}  // namespace tervane::win32
