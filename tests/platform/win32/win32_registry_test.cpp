// Win32Registry against the machine's own HKEY_LOCAL_MACHINE (under Wine: the test prefix's),
// below a key of its own that each test removes again.

#include "platform/win32/win32_registry.h"

#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace tervane::platform {
namespace {

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = "SOFTWARE\\TervaneRegistryTest" + std::to_string(seed());
  }
  void TearDown() override {
    const std::wstring root(root_.begin(), root_.end());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, root.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, root.c_str());
  }

  std::string Key(const std::string& below) const { return root_ + "\\" + below; }

  // The value as RegQueryValueExW gives it: its type and its bytes.
  static bool Query(const std::string& key, const wchar_t* name, DWORD& type,
                    std::vector<BYTE>& bytes) {
    const std::wstring wideKey(key.begin(), key.end());
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey.c_str(), 0, KEY_QUERY_VALUE, &handle) != 0) {
      return false;
    }
    DWORD size = 0;
    LONG result = RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size);
    bytes.assign(size, 0xEE);
    if (result == ERROR_SUCCESS && size > 0) {
      result = RegQueryValueExW(handle, name, nullptr, &type, bytes.data(), &size);
    }
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
  }

  // UTF-16LE bytes of `text` (which may hold NULs).
  static std::vector<BYTE> Utf16(const std::wstring& text) {
    std::vector<BYTE> bytes;
    for (wchar_t c : text) {
      bytes.push_back(static_cast<BYTE>(c & 0xFF));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
  }

  Win32Registry registry_;
  std::string root_;
};

TEST_F(Win32RegistryTest, OpensOnlyKeysThatExistAndCreatesMissingParents) {
  const std::string key = Key("Class\\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}");
  EXPECT_EQ(registry_.OpenKey(key), kErrorFileNotFound);
  // A missing key is an answer, not a failure for the log.
  EXPECT_EQ(registry_.LastFailure(), "");

  EXPECT_EQ(registry_.CreateKey(key), 0u);
  EXPECT_EQ(registry_.OpenKey(key), 0u);
  EXPECT_EQ(registry_.OpenKey(Key("Class")), 0u);
  // Creating a key that is there succeeds too.
  EXPECT_EQ(registry_.CreateKey(key), 0u);
  // Key names compare without regard to case, as Windows compares them.
  EXPECT_EQ(registry_.OpenKey(Key("CLASS\\{517e2f53-04a2-4376-8b24-1ff588fbcd4e}")), 0u);
}

TEST_F(Win32RegistryTest, WritesStringsWithTheirTerminatingNul) {
  const std::string key = Key("Setup");
  ASSERT_EQ(registry_.CreateKey(key), 0u);

  struct Case {
    const char* name;
    const char* data;
    const wchar_t* stored;  // without the NUL that must follow
  };
  const Case cases[] = {
      {"Class", "KorvelCanNode", L"KorvelCanNode"},
      // Stored as written: no %-expansion, no formatting.
      {"ClassDesc", "@oem114.inf,%S_ClassName%;Korvel USB Enabled Device",
       L"@oem114.inf,%S_ClassName%;Korvel USB Enabled Device"},
      {"Icon", "-5", L"-5"},
      {"Empty", "", L""},
      // UTF-8 in, UTF-16 in the registry.
      {"Accented", "Mikroskop \xC3\xBC\xE2\x82\xAC", L"Mikroskop \u00FC\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(registry_.SetStringValue(key, c.name, c.data), 0u);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    const std::string name = c.name;
    ASSERT_TRUE(Query(key, std::wstring(name.begin(), name.end()).c_str(), type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes, Utf16(std::wstring(c.stored) + L'\0'));
  }
}

TEST_F(Win32RegistryTest, WritesAStringListClosedByTheEmptyString) {
  const std::string key = Key("Setup");
  ASSERT_EQ(registry_.CreateKey(key), 0u);

  struct Case {
    const char* name;
    std::vector<std::string> data;
    std::wstring stored;
  };
  const Case cases[] = {
      {"IconPath", {"C:\\Windows\\system32\\SETUPAPI.dll,-5"},
       std::wstring(L"C:\\Windows\\system32\\SETUPAPI.dll,-5") + L'\0' + L'\0'},
      {"Two", {"a", "bc"}, std::wstring(L"a") + L'\0' + L"bc" + L'\0' + L'\0'},
      {"None", {}, std::wstring(1, L'\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(registry_.SetMultiStringValue(key, c.name, c.data), 0u);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    const std::string name = c.name;
    ASSERT_TRUE(Query(key, std::wstring(name.begin(), name.end()).c_str(), type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(bytes, Utf16(c.stored));
  }
}

TEST_F(Win32RegistryTest, AValueOfAMissingKeyFailsAndSaysWhy) {
  const std::string key = Key("Missing");
  EXPECT_EQ(registry_.SetStringValue(key, "Class", "KorvelCanNode"), kErrorFileNotFound);
  const std::string why = registry_.LastFailure();
  EXPECT_NE(why.find(key), std::string::npos) << why;
  EXPECT_EQ(registry_.SetMultiStringValue(key, "IconPath", {"x"}), kErrorFileNotFound);
  EXPECT_EQ(registry_.OpenKey(key), kErrorFileNotFound);
}

}  // namespace
}  // namespace tervane::platform
