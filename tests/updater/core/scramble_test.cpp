#include "updater/core/scramble.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

// A text-mode reader ends or splits lines at these; a stored content byte must never be one.
TEST(ScrambleTest, PrintableBytesNeverScrambleToLineEndsOrNul) {
  for (std::size_t position = 0; position < 8; ++position) {
    for (int c = 0x20; c <= 0x7E; ++c) {
      std::string plain(position, 'A');
      plain.push_back(static_cast<char>(c));
      const auto stored = static_cast<unsigned char>(ScrambleLine(plain)[position]);
      EXPECT_GE(stored, 0x21) << "byte " << c << " at " << position;
      EXPECT_NE(stored, 0x1A);
    }
  }
}

TEST(ScrambleTest, DescrambleDropsTheExtraCharacterAndLineFeed) {
  const std::string plain = "BootLoader Protocol: 1310 and a line longer than the key";
  std::string line = ScrambleLine(plain) + "~\n";
  DescrambleLine(line);
  EXPECT_EQ(line, plain);
}

TEST(ScrambleTest, ShortAndZeroEndingLines) {
  struct Case {
    std::string read;
    std::string plain;
  };
  std::string keyAtThree = ScrambleLine("abcdef");
  keyAtThree[3] = static_cast<char>(kScrambleKey[3]);  // unscrambles to zero: the line ends
  const Case cases[] = {
      {"", ""},
      {"\n", ""},
      {"~\n", ""},
      {keyAtThree + "~\n", "abc"},
  };
  for (const Case& c : cases) {
    std::string line = c.read;
    DescrambleLine(line);
    EXPECT_EQ(line, c.plain);
  }
}

}  // namespace
}  // namespace tervane
