/*
 * Exercises the plist reader on text held in memory: how deep it lets values nest, which XML
 * constructs it accepts, and how it words its errors. The depth test builds bodies from a table of
 * tricks and reads them on a small stack. The other tests compare the values read with expected
 * ones, send a dictionary through the writer and back, and match the start of each error message.
 */
#include "transport/plist.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/small_stack.hpp"

using namespace slatewing;
using namespace slatewing::transport;

namespace {

// Hands over the bytes of `xml` in place, without a copy, so the text has to stay alive for the
// whole call; a temporary string as argument does.
Result<PlistValue, std::string> read(std::string_view xml) {
  return plist_read(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Bodies that a count of "<" against "</" takes for shallow: each level
// hides its opening from such a count, or a closing tag that is not one
// pays for it. `open` is one level, `head` comes before the levels.
struct Trick {
  const char* what;
  std::string head;
  std::string open;
  std::string tail;  // after the closing tags
};

// Puts `levels` openings and as many real closing tags inside one plist element, so that depth is
// the only thing that can be wrong with the result.
std::string body(const Trick& t, std::size_t levels) {
  // Works on a copy: the table is const, and the "@" grows with the number of levels. For 34
  // levels it becomes 34 times "</" inside a quoted entity value, which a count would set against
  // the 34 arrays that follow.
  std::string head = t.head;
  // The DOCTYPE trick needs one false closing tag per level up front.
  if (const auto at = head.find("@"); at != std::string::npos) head.replace(at, 1, repeat("</", levels));
  return head + "<plist>" + repeat(t.open, levels) + repeat("</array>", levels) + "</plist>" + t.tail;
}

// Take a count that adds one for "<" and takes one off for "</". The first row's opening comes to
// zero, although a reader that honours quotes sees one open array. The last two rows work the
// other way round: whoever takes the comment or CDATA mark inside the processing instruction for
// real skips all levels up to the matching end mark in `tail`.
const Trick kTricks[] = {
    {"closing tag in a double-quoted attribute", "", R"(<array a="</">)", ""},
    {"closing tag in a single-quoted attribute", "", R"(<array a='</'>)", ""},
    {"self-closing mark in an attribute", "", R"(<array a="/>">)", ""},
    {"closing tag in a processing instruction", "", "<array><?pi </?>", ""},
    {"closing tags in the DOCTYPE's internal subset", R"(<!DOCTYPE plist [<!ENTITY e "@">]>)", "<array>", ""},
    {"comment opened inside a processing instruction", "<?pi <!-- ?>", "<array>", "<?pi --> ?>"},
    {"CDATA opened inside a processing instruction", "<?pi <![CDATA[ ?>", "<array>", "<?pi ]]> ?>"},
};

}  // namespace

TEST(PlistReader, DepthCannotBeHiddenFromTheReader) {
  // Under ASan on a stack the size of the Windows main thread: a reader that
  // recursed per level would overflow it long before 40000 levels.
  ASSERT_TRUE(slatewing::testing::run_with_stack(slatewing::testing::kWindowsMainStack, [] {
    for (const Trick& t : kTricks) {
      // The same assertions run for every row, so a failure has to name the trick. A failed ASSERT
      // returns from the lambda only, and the rows after it are then not tried.
      SCOPED_TRACE(t.what);
      // The root value and 32 levels below it read; one more does not.
      auto at_limit = read(body(t, 33));
      ASSERT_TRUE(at_limit) << at_limit.error();
      auto beyond = read(body(t, 34));
      ASSERT_FALSE(beyond);
      EXPECT_TRUE(beyond.error().starts_with("nesting too deep")) << beyond.error();
      const std::string deep = body(t, 40000);
      // The longest level is the one with the processing instruction: 16 characters to open and 8
      // to close, so 40000 of them take 960000 bytes of the 1048560 allowed here.
      ASSERT_LT(deep.size(), 0x100000u - 16);  // fits one usbmuxd reply
      auto r = read(deep);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("nesting too deep")) << r.error();
    }
    // Elements the reader does not know stop it at the first one.
    auto unknown = read(repeat("<a>", 100000));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("unknown plist element <a>")) << unknown.error();
  }));
}

TEST(PlistReader, MarkupAroundAndInsideValues) {
  // Many parts hold a character that would end them too early in a plain search: ">" in a comment
  // and in an attribute, "]>" in a quoted identifier and in a processing instruction, "]" in a
  // comment within the DOCTYPE.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version='1.0' encoding=\"UTF-8\"?>\n"
      "<!-- a > comment -->\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"]>\" [\n"
      "  <!ENTITY x SYSTEM \"file:///etc/passwd\"> <!-- ] -->  <?pi ]> ?>\n"
      "]>\n"
      "<plist version=\"1.0\" note='a > b / c'>\n"
      "<dict>\n"
      "  <key>A&amp;B</key> <string>x<!-- hidden -->y<![CDATA[<z>&amp;]]>&lt;&#65;&#x1F600;&x;</string>\n"
      "  <?pi inside ?>\n"
      "  <key>Empty</key><string/>\n"
      "  <key>List</key><array><true/><false></false><integer> -7 </integer><real>1.5</real></array>\n"
      "  <key>Blob</key><data>\n\tAAEC\n</data>\n"
      "</dict>\n"
      "</plist>\n"
      "<!-- after -->\n";
  auto v = read(xml);
  ASSERT_TRUE(v) << v.error();
  const auto& d = std::get<PlistDict>(v->v);
  ASSERT_EQ(d.entries().size(), 4u);
  EXPECT_EQ(d.entries()[0].key, "A&B");
  // Piece by piece: "x", the comment dropped, "y", the CDATA text kept as written with its "&amp;"
  // not decoded, then "<", "A" and the four UTF-8 bytes of U+1F600. The declared entity x is not
  // looked up; its reference stays as text.
  EXPECT_EQ(*d.get_string("A&B"), "xy<z>&amp;<A\xF0\x9F\x98\x80&x;");
  EXPECT_EQ(*d.get_string("Empty"), "");
  const auto& list = std::get<PlistArray>(d.find("List")->v);
  // The blanks around -7 are dropped, and an empty pair of tags counts as a boolean just like the
  // self-closing form.
  EXPECT_EQ(list, (PlistArray{PlistValue{true}, PlistValue{false}, PlistValue{PlistInteger{-7}}, PlistValue{1.5}}));
  // Data is kept as text, with its white space and without base64 decoding.
  EXPECT_EQ(std::get<PlistData>(d.find("Blob")->v).text, "\n\tAAEC\n");

  // What the writer makes reads back to the same dictionary.
  PlistDict nested;
  // The characters that XML escapes, so the writer's escapes and the reader's decoding must agree.
  nested.set_string("s", "<&>\"'");
  // The smallest value has no positive counterpart in 64 bits: reading the digits first and
  // negating afterwards would overflow.
  nested.set_integer("i", INT64_MIN);
  // Empty containers have to come back as containers of the same kind.
  nested.set("a", PlistValue{PlistArray{PlistValue{PlistDict{}}, PlistValue{PlistArray{}}}});
  PlistDict root;
  root.set("n", PlistValue{nested});
  auto written = plist_write(root);
  ASSERT_TRUE(written);
  auto back = read(*written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<PlistDict>(back->v), root);
}

TEST(PlistReader, MalformedBodiesAreErrors) {
  // Some rows differ only in where they fail. Two keys in a row are a key without a value, not a
  // duplicate; D800 is a surrogate, which is not a character of its own; C0 80 is an overlong form
  // of NUL, which UTF-8 forbids.
  struct Case {
    std::string_view xml;
    std::string_view error;  // the start of the message
  } cases[] = {
      {"<plist><dict></array></plist>", "</array> closes <dict>"},
      {"<plist><dict><key>a</key></dict></plist>", "<key> without a value"},
      {"<plist><dict><key>a</key><key>b</key></dict></plist>", "<key> without a value"},
      {"<plist><dict><string>a</string></dict></plist>", "expected <key> in <dict>, found <string>"},
      {"<plist><array><key>a</key></array></plist>", "<key> outside a <dict>"},
      {"<plist><true/><true/></plist>", "more than one value in <plist>"},
      {"<plist></plist>", "empty <plist>"},
      {"<plist><array>text</array></plist>", "text in <array>"},
      {"<plist><string>a<b/></string></plist>", "element inside <string>"},
      {"<plist><string>a", "unterminated <string>"},
      {"<plist><array>", "unterminated <array>"},
      {"<plist><true>yes</true></plist>", "text in a boolean"},
      {"<plist><string>&#0;</string></plist>", "invalid character reference &#0;"},
      {"<plist><string>&#xD800;</string></plist>", "invalid character reference &#xD800;"},
      {"<plist a=\"1></plist>", "unterminated <plist>"},
      {"<plist a><true/></plist>", "expected '=' in <plist>"},
      {"<!DOCTYPE plist [ \"]> <plist/>", "unterminated literal in DOCTYPE"},
      {"<!-- open", "unterminated comment"},
      {"<plist><true/></plist> x", "text after the root element"},
      {"<plist><true/></plist><!DOCTYPE x>", "text after the root element"},
      {"<plist><plist><true/></plist></plist>", "<plist> inside a value"},
      {"<plist><dict><key>\xFF</key><true/></dict></plist>", "key is not valid UTF-8"},
      {"<plist><string>\xC0\x80</string></plist>", "string is not valid UTF-8"},
      {"  ", "no root element"},
  };
  for (const auto& c : cases) {
    auto r = read(c.xml);
    ASSERT_FALSE(r) << c.xml;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.xml << " -> " << r.error();
    // The table leaves out the offset, so a row need not change when only the position does, but
    // each message has to carry one.
    EXPECT_NE(r.error().find(" at offset "), std::string::npos) << r.error();
  }
}
