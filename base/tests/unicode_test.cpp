#include "base/unicode.hpp"

#include <gtest/gtest.h>

using namespace slatewing;

TEST(Unicode, SimpleLowerCoversScriptsAndAlternatingBlocks) {
  struct Case {
    char32_t in, out;
  } cases[] = {
      {U'A', U'a'},     {U'z', U'z'},     {U'1', U'1'},
      {0xC9, 0xE9},     // É
      {0xD7, 0xD7},     // × has no case
      {0x100, 0x101},   // Ā, alternating pairs
      {0x101, 0x101},   {0x178, 0xFF},    // Ÿ
      {0x391, 0x3B1},   // Α
      {0x3A3, 0x3C3},   // Σ
      {0x410, 0x430},   // А
      {0x400, 0x450},   // Ѐ
      {0x10A0, 0x2D00}, // Georgian
      {0x1E9E, 0xDF},   // ẞ
      {0x2160, 0x2170}, // Roman numeral one
      {0xFF21, 0xFF41}, // fullwidth A
      {0x10400, 0x10428},  // Deseret
      {0x1E900, 0x1E922},  // Adlam
      {0x4E00, 0x4E00}, {0x10FFFF, 0x10FFFF},
  };
  for (auto& c : cases) EXPECT_EQ(unicode::simple_lower(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
}

TEST(Unicode, FullLowerCaseOfText) {
  EXPECT_EQ(unicode::to_lower("ORG.KDE.Krita"), "org.kde.krita");
  EXPECT_EQ(unicode::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");                  // ÉTÉ
  EXPECT_EQ(unicode::to_lower("\xC4\xB0"), "i\xCC\x87");                                     // İ -> i + dot above
  EXPECT_EQ(unicode::to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ, final ς
  EXPECT_EQ(unicode::to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");                      // ΣΑ, not final
  EXPECT_EQ(unicode::to_lower("a\xFF" "B"), "a\xFF" "b");                                    // bad byte kept
  EXPECT_EQ(unicode::to_lower(""), "");
}
