#include "platform/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tervane::text {
namespace {

// One rule for what is UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, no
// sequence cut short. What is not is repaired byte by byte, or read as Latin-1.
TEST(Utf8TextTest, OneRuleForWellFormedText) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    bool valid;
    std::string repaired;
    std::string asLatin1;  // Utf8OrLatin1
  } cases[] = {
      {"PIC 18F", true, "PIC 18F", "PIC 18F"},
      {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA6", true,
       "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA6",
       "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA6"},
      {"PIC\xFF", false, "PIC\xEF\xBF\xBD", "PIC\xC3\xBF"},
      // An overlong "/" and a surrogate: neither may pass as text.
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd,
       "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
      {"ab\xE2\x82", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD", "ab\xC3\xA2\xC2\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << HexBytes(c.in);
    EXPECT_EQ(RepairUtf8(c.in), c.repaired) << HexBytes(c.in);
    EXPECT_EQ(Utf8OrLatin1(c.in), c.asLatin1) << HexBytes(c.in);
    EXPECT_TRUE(IsValidUtf8(RepairUtf8(c.in)));
    EXPECT_TRUE(IsValidUtf8(Utf8OrLatin1(c.in)));
  }
  EXPECT_EQ(HexBytes("PIC\xFF"), "504943ff");
  EXPECT_EQ(Latin1ToUtf8(std::string("a\0\xE9", 3)), std::string("a\0\xC3\xA9", 4));
}

}  // namespace
}  // namespace tervane::text
