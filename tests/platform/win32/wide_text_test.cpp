// The one conversion between our UTF-8 texts and Windows' UTF-16, and the command line in UTF-8.

#include "platform/win32/wide_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tervane::platform::wide {
namespace {

TEST(WideTextTest, ConvertsBothWaysAndReplacesWhatIsNotText) {
  const struct {
    const char* what;
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII with a zero inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"Latin-1 and beyond", "C:\\Bild\xC3\xA9r\\\xE2\x82\xAC.eec", L"C:\\Bild\u00E9r\\\u20AC.eec"},
      {"outside the basic plane", "\xF0\x9F\x92\xA1", L"\xD83D\xDCA1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Widen(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(Narrow(c.utf16), c.utf8) << c.what;
  }
  // Bytes that are not UTF-8 and a lone surrogate become U+FFFD; the text around them stays.
  EXPECT_EQ(Widen("a\xFF"
                  "b"),
            L"a\uFFFDb");
  EXPECT_EQ(Narrow(std::wstring(L"a\xD800"
                                L"b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(WideTextTest, TheCommandLineIsTheProgramsArgumentsInUtf8) {
  const std::vector<std::string> arguments = CommandLineArguments();
  ASSERT_EQ(arguments.size(), static_cast<std::size_t>(__argc));
  // The test's own arguments are ASCII, which the run-time's narrow split gives alike.
  for (int i = 0; i < __argc; ++i) EXPECT_EQ(arguments[i], __argv[i]) << i;
}

}  // namespace
}  // namespace tervane::platform::wide
