/*
 * Checks two string conversions: a NUL-separated UTF-16 language list becomes a vector of names,
 * and UTF-8 text becomes NUL-terminated UTF-16 units for the clipboard.
 */
#include <gtest/gtest.h>

#include "host/bridge/platform.hpp"

namespace slatewing::host {
namespace {

TEST(Platform, LanguageListsSplitAtTheirNuls) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; without it the literal would end at the first one and
  // only de-DE would be tested.
  EXPECT_EQ(split_language_list(u"de-DE\0en-US\0\0"s), (std::vector<std::string>{"de-DE", "en-US"}));
  EXPECT_EQ(split_language_list(u"zh-Hant\0"s), std::vector<std::string>{"zh-Hant"});
  EXPECT_EQ(split_language_list(u"fr-FR"s), std::vector<std::string>{"fr-FR"});  // no terminator at all
  EXPECT_TRUE(split_language_list(u"\0\0"s).empty());
  EXPECT_TRUE(split_language_list(u""s).empty());
  EXPECT_EQ(split_language_list(u"ja-JP\0\0ko-KR\0\0"s), std::vector<std::string>{"ja-JP"});  // the empty name ends it
}

TEST(Platform, ClipboardTextIsNulTerminatedUtf16) {
  EXPECT_EQ(clipboard_units("Status: Waiting for USB-C iPad…\r\n"), std::u16string(u"Status: Waiting for USB-C iPad…\r\n") + u'\0');
  EXPECT_EQ(clipboard_units(""), std::u16string(1, u'\0'));
  EXPECT_EQ(clipboard_units("a\xff"), std::u16string(u"a\uFFFD") + u'\0');
}

}  // namespace
}  // namespace slatewing::host
