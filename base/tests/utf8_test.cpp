/*
 * Pins the UTF-8 and UTF-16 helpers to exact byte strings, with malformed input beside valid input
 * in nearly every test. The strict functions must answer nullopt, the lossy ones put U+FFFD (EF BF
 * BD) in place of what they cannot decode. The native conversions are tried with a lone surrogate
 * on Windows and a cut-short byte sequence elsewhere.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

using namespace slatewing;

TEST(Utf8, ValidationRejectsMalformedSequences) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},            // été
      {"\xF0\x9F\x96\x8A", true},             // U+1F58A pen
      {"\xC3", false},                        // cut short
      {"\xC0\xAF", false},                    // overlong '/'
      {"\xE0\x80\xAF", false},                // overlong, 3 bytes
      {"\xED\xA0\x80", false},                // surrogate D800
      {"\xF4\x90\x80\x80", false},            // above U+10FFFF
      {"\x80", false},                        // lone continuation
      {"a\xFF" "b", false},
  };
  for (auto& c : cases) EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, CountsCodePointsNotBytes) {
  EXPECT_EQ(utf8::code_point_count("\xC3\xA9t\xC3\xA9"), 3u);
  // The literal is split so that `a` is not read as one more hex digit of the escape.
  EXPECT_EQ(utf8::code_point_count("\xF0\x9F\x96\x8A" "a"), 2u);
  EXPECT_EQ(utf8::code_point_count("\xC3"), std::nullopt);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(utf8::trim("  \t x y \n"), "x y");
  EXPECT_EQ(utf8::trim("\xE3\x80\x80" "name" "\xC2\xA0"), "name");  // ideographic space, NBSP
  EXPECT_EQ(utf8::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");     // zero-width space is not White_Space
  EXPECT_EQ(utf8::trim("   "), "");
}

TEST(Utf8, Utf16RoundTripAndLoneSurrogates) {
  std::string text = "A\xC3\xA9\xF0\x9F\x96\x8A";
  auto wide = utf8::to_utf16(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), 4u);  // A, é, surrogate pair
  EXPECT_EQ(utf8::from_utf16(*wide), text);
  EXPECT_EQ(utf8::from_utf16(u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_FALSE(utf8::to_utf16("\xC3"));
}

TEST(Utf8, StrictAndLossyConversionOfSystemText) {
  EXPECT_EQ(utf8::from_utf16_strict(u"A\u00E9\U0001F58A"), "A\xC3\xA9\xF0\x9F\x96\x8A");
  // A high surrogate at the end, a high one before an ordinary unit, a low one alone, and two high
  // ones in a row.
  for (std::u16string_view bad : {u"\xD800", u"x\xD800y", u"\xDC00", u"\xDBFF\xDBFF"})
    EXPECT_FALSE(utf8::from_utf16_strict(bad)) << bad.size();
  // C3 asks for a continuation byte, yet only C3 is replaced: the `(` after it survives.
  EXPECT_EQ(utf8::repair("a\xC3(\xF0\x9F\x96\x8A\xFF"), "a\xEF\xBF\xBD(\xF0\x9F\x96\x8A\xEF\xBF\xBD");
#ifdef _WIN32
  EXPECT_FALSE(utf8::from_native(L"x\xD800"));
  EXPECT_EQ(utf8::from_native_lossy(L"x\xD800"), "x\xEF\xBF\xBD");
#else
  EXPECT_FALSE(utf8::from_native("x\xC3"));
  EXPECT_EQ(utf8::from_native_lossy("x\xC3"), "x\xEF\xBF\xBD");
#endif
  // Built from a count and a character, so the same line compiles for wide and narrow strings.
  EXPECT_EQ(utf8::from_native(utf8::NativeString(2, 'o')), "oo");
}
