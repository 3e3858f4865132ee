/*
 * Pins what the JSON reader accepts, the values it builds, its exact error texts and positions,
 * and the writer's output. The demo types describe their JSON form with codecs, either through a
 * json_codec() overload or as a codec passed to the call. Text goes through json::read, which
 * yields a value or an error with reason, line and column; error_of() reduces that to one string
 * to compare. Later tests drive json::Reader and json::Writer directly. The only state shared
 * between tests is the profiles_made counter.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace demo {

namespace json = slatewing::json;

struct Key {
  std::string id;
  std::uint16_t code = 0;
  std::uint32_t mods = 0;
  bool operator==(const Key&) const = default;
};
// Field order is part of the format: the array form is read in this order and the first missing
// field is reported by it. Without or_default() a field is required, so only mods may be left out.
constexpr auto json_codec(json::type<Key>) {
  return json::record<Key>("struct Key",
                           json::field("id", &Key::id),
                           json::field("code", &Key::code),
                           json::field("mods", &Key::mods).or_default());
}

enum class Side { Left, Right };
// Names pair with enumerators by position, so a new enumerator needs its name at the same place.
constexpr auto json_codec(json::type<Side>) { return json::names<Side>("left", "right"); }

// Empty, but still a type of its own so the variant can hold the unit case.
struct Off {
  bool operator==(const Off&) const = default;
};
struct Hold {
  std::uint32_t mask = 0;
  bool operator==(const Hold&) const = default;
};
struct Custom {
  std::uint16_t key = 0;
  std::string label;
  bool operator==(const Custom&) const = default;
};
using Action = std::variant<Off, Hold, Custom>;

// Shared by both enum styles below, so the two differ only in how the case is wrapped.
constexpr auto custom_record = json::record<Custom>("struct variant Action::Custom",
                                                    json::field("key", &Custom::key), json::field("label", &Custom::label));
// Cases follow the order of the alternatives in Action, and unknown-variant errors list them in
// that order. Here a unit case is a bare string, "off", and a newtype case holds its value
// directly: {"hold":16}.
constexpr auto external_action = json::variant_enum<Action>(
    "Action", json::EnumStyle::External, json::unit_case("off"), json::newtype_case("hold", &Hold::mask),
    json::struct_case("custom", custom_record));
// Here each case wraps a record, so the same values read {"off":{}} and {"hold":{"_0":16}}.
constexpr auto object_action = json::variant_enum<Action>(
    "Action", json::EnumStyle::Object, json::unit_case("off"),
    json::struct_case("hold", json::record<Hold>("struct variant Action::Hold", json::field("_0", &Hold::mask))),
    json::struct_case("custom", custom_record));

// name and brush are both optional but differ in JSON: an absent name is left out when written, an
// absent brush is written as null.
struct Config {
  std::optional<std::string> name;
  std::vector<Key> keys;
  Side side = Side::Left;
  Action action = Off{};
  std::optional<std::uint16_t> brush;
  double scale = 1.5;
  bool operator==(const Config&) const = default;
};
// Differs from the member initialisers in keys and side, so a test can tell which of the two a
// default came from.
Config default_config() {
  Config c;
  c.keys = {Key{"k", 1, 2}};
  c.side = Side::Right;
  return c;
}
// brush takes its default only in the object form; an array that ends before it is an error.
constexpr auto json_codec(json::type<Config>) {
  return json::record<Config>("struct Config",
                              json::field("name", &Config::name).or_default().omit_when_absent(),
                              json::field("keys", &Config::keys).or_default(),
                              json::field("side", &Config::side).or_default(),
                              json::field("action", &Config::action).with(external_action).or_default(),
                              json::field("brush", &Config::brush).default_in_object(),
                              json::field("scale", &Config::scale).or_default())
      .defaults_from(&default_config);
}

struct Profile {
  std::string name;
  std::vector<std::uint16_t> keys;
  bool operator==(const Profile&) const = default;
};
// Counts factory calls for the shared-default test. It is never reset, so no other test may call
// make_profile().
int profiles_made = 0;
Profile make_profile() {
  ++profiles_made;
  return Profile{"default", {1, 2, 3}};
}

}  // namespace demo

using namespace slatewing;
using demo::Config;
using demo::Key;

namespace {

// Gives "<ok>" for accepted text, so a case that should have failed shows up as a plain mismatch.
template <class T, class C>
std::string error_of(std::string_view text, const C& codec) {
  auto r = json::read<T>(text, codec);
  return r ? std::string("<ok>") : r.error().reason;
}
template <class T>
std::string error_of(std::string_view text) {
  return error_of<T>(text, json::codec_of<T>());
}

}  // namespace

TEST(JsonRecord, ObjectFormMatchesKeysExactlyAndSkipsUnknownOnes) {
  // Keys are case-sensitive: "ID" and "Code" are unknown, neither duplicates nor values for id and
  // code. The nested value under "extra" has to be skipped whole.
  auto k = json::read<Key>(R"({"ID":"x","id":"a","extra":{"deep":[1,{"z":null}]},"code":7,"Code":9})");
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(*k, (Key{"a", 7, 0}));
}

// A short array is reported by how many elements it had: ["a"] gives length 1. A fourth element is
// instead "trailing characters", because the record stops after its three fields and expects the
// bracket.
TEST(JsonRecord, FieldErrorsCarryTheirTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"id":"a"})", "missing field `code`"},
      {R"({"mods":1})", "missing field `id`"},  // first missing in declaration order
      {R"({"id":"a","code":1,"id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","code":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"id":"a","code":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","code":6.0})", "invalid type: floating point `6.0`, expected u16"},
      {R"({"id":null,"code":1})", "invalid type: null, expected a string"},
      {R"({"id":"a","code":"1"})", "invalid type: string \"1\", expected u16"},
      {R"({"id":"a","code":1,"mods":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(null)", "invalid type: null, expected struct Key"},
      {R"("a")", "invalid type: string \"a\", expected struct Key"},
      {R"(["a"])", "invalid length 1, expected struct Key with 3 elements"},
      {R"([])", "invalid length 0, expected struct Key with 3 elements"},
      {R"(["a",1,2,3])", "trailing characters"},
      {R"(["a",1,2,])", "trailing comma"},
      {R"({"id":"a","code":1} x)", "trailing characters"},
      {R"({"id":"a","code":1)", "EOF while parsing an object"},
      {R"({"id" "a"})", "expected `:`"},
      {R"({"id":"a",})", "trailing comma"},
      {R"({1:2})", "key must be a string"},
      {"", "EOF while parsing a value"},
  };
  for (auto& c : cases) EXPECT_EQ(error_of<Key>(c.text), c.error) << c.text;
  // The largest u16 and u32 values still fit; one more of either is an error in the table above.
  auto ok = json::read<Key>(R"({"id":"a","code":65535,"mods":4294967295})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code, 65535);
  EXPECT_EQ(ok->mods, 4294967295u);
}

// Keys are told apart by every byte and by their length: a prefix, a longer
// key and one with an escaped NUL after the name are all unknown keys (so
// none of them is a duplicate of "id" or "code").
TEST(JsonRecord, KeysDifferingOnlyInLengthOrAnEscapedNulAreOtherKeys) {
  auto k = json::read<Key>(R"({"id":"a","code":7,"i":1,"idx":2,"id\u0000":3,"cod":4,"code\u0000x":5,"":6})");
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(*k, (Key{"a", 7, 0}));
  // If the NUL ended the comparison early, this would be a duplicate `side`.
  EXPECT_EQ(error_of<demo::Config>(R"({"side":"right","side\u0000":"left"})"), "<ok>");
  // The message repeats the name with its NUL, so the expected text is joined from pieces; a
  // single C string would stop there.
  EXPECT_EQ(error_of<demo::Action>(R"("off\u0000")", demo::external_action),
            std::string("unknown variant `off") + '\0' + "`, expected one of `off`, `hold`, `custom`");
}

// Defaults made once and shared: every read that misses a field gets the
// same value, and what a reader does with its result never reaches the
// next one.
TEST(JsonRecord, SharedDefaultsAreMadeOnceAndCopiedPerField) {
  using demo::Profile;
  // shared_value turns the factory into one stored instance that defaults are copied from.
  constexpr auto codec = json::record<Profile>("struct Profile", json::field("name", &Profile::name).or_default(),
                                               json::field("keys", &Profile::keys).or_default())
                             .defaults_from(&json::shared_value<&demo::make_profile>);
  auto a = json::read<Profile>(R"({"name":"mine"})", codec);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, (Profile{"mine", {1, 2, 3}}));
  // Changes the first result; c below must still get {1, 2, 3}, which proves the list was copied.
  a->keys.push_back(9);
  auto b = json::read<Profile>(R"({"keys":[7]})", codec);
  ASSERT_TRUE(b);
  // keys was present and replaces the default list rather than adding to it.
  EXPECT_EQ(*b, (Profile{"default", {7}}));
  auto c = json::read<Profile>("{}", codec);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Profile{"default", {1, 2, 3}}));
  // Three reads needed defaults, yet the factory ran once.
  EXPECT_EQ(demo::profiles_made, 1);
}

TEST(JsonRecord, ArrayFormTakesFieldsInOrderWithDefaultsAtTheEnd) {
  auto k = json::read<Key>(R"(["a", 5])");
  ASSERT_TRUE(k);
  // The array ends after code, so mods takes its default of 0.
  EXPECT_EQ(*k, (Key{"a", 5, 0}));
  auto k2 = json::read<Key>(R"(["a", 5, 3])");
  ASSERT_TRUE(k2);
  EXPECT_EQ(k2->mods, 3u);
}

TEST(JsonRecord, DefaultsComeFromTheRecordsDefaultInstance) {
  auto c = json::read<Config>("{}");
  ASSERT_TRUE(c) << c.error().message();
  // The keys entry and Side::Right can only come from default_config().
  EXPECT_EQ(*c, demo::default_config());
  auto a = json::read<Config>("[]");
  // The first four fields have defaults in both forms; brush, at index 4, has none in an array, so
  // the length reported is 4.
  EXPECT_EQ(error_of<Config>("[]"), "invalid length 4, expected struct Config with 6 elements");
  auto b = json::read<Config>(R"({"keys":[],"brush":null})");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->keys.empty());  // a present list is never filled from defaults
  // An explicit null for brush doesn't disturb the defaults of the fields left out.
  EXPECT_EQ(b->side, demo::Side::Right);
  EXPECT_FALSE(b->brush);
  // A key counts as seen whatever its value, so the null is still a duplicate.
  EXPECT_EQ(error_of<Config>(R"({"brush":1,"brush":null})"), "duplicate field `brush`");
}

TEST(JsonRecord, DefaultsWithoutAFactoryComeFromMemberInitialisers) {
  // Both members start as true, so a default taken from a zeroed bool would be noticed.
  struct Flags {
    bool a = true;
    bool b = true;
  };
  constexpr auto codec = json::record<Flags>("struct Flags", json::field("a", &Flags::a).or_default(),
                                             json::field("b", &Flags::b).or_default());
  auto f = json::read<Flags>(R"({"b":false})", codec).value();
  EXPECT_TRUE(f.a);
  EXPECT_FALSE(f.b);
  // One element sets a; the array then ends and b keeps its initialiser.
  auto g = json::read<Flags>("[false]", codec).value();
  EXPECT_FALSE(g.a);
  EXPECT_TRUE(g.b);
}

TEST(JsonEnum, NamesReadAsStringOrOneKeyObject) {
  auto codec = json::codec_of<demo::Side>();
  EXPECT_EQ(json::read<demo::Side>(R"("right")").value(), demo::Side::Right);
  // A unit name may also be the single key of an object, with null as its value.
  EXPECT_EQ(json::read<demo::Side>(R"({"right":null})").value(), demo::Side::Right);
  EXPECT_EQ(error_of<demo::Side>(R"("top")", codec), "unknown variant `top`, expected `left` or `right`");
  EXPECT_EQ(error_of<demo::Side>(R"("Left")", codec), "unknown variant `Left`, expected `left` or `right`");
  EXPECT_EQ(error_of<demo::Side>(R"({"left":0})", codec), "invalid type: integer `0`, expected unit");
  // The object must hold exactly one key: none or a second one gives the same error.
  EXPECT_EQ(error_of<demo::Side>(R"({"left":null,"right":null})", codec), "expected value");
  EXPECT_EQ(error_of<demo::Side>(R"({})", codec), "expected value");
  EXPECT_EQ(error_of<demo::Side>(R"(1)", codec), "expected value");
  EXPECT_EQ(error_of<demo::Side>(R"(null)", codec), "expected value");
  EXPECT_EQ(json::write(demo::Side::Right), R"("right")");
}

TEST(JsonEnum, ExternalStyleVariants) {
  using demo::Action;
  const auto& c = demo::external_action;
  EXPECT_EQ(json::read<Action>(R"("off")", c).value(), Action{demo::Off{}});
  EXPECT_EQ(json::read<Action>(R"({"off":null})", c).value(), Action{demo::Off{}});
  EXPECT_EQ(json::read<Action>(R"({"hold":16})", c).value(), Action{demo::Hold{16}});
  // A struct case accepts its record's array form as well as the object form, where order is free
  // and unknown keys are skipped.
  EXPECT_EQ(json::read<Action>(R"({"custom":[3,"x"]})", c).value(), (Action{demo::Custom{3, "x"}}));
  EXPECT_EQ(json::read<Action>(R"({"custom":{"label":"x","key":3,"z":[]}})", c).value(), (Action{demo::Custom{3, "x"}}));
  // A bare string can name only the unit case; the others need a payload.
  EXPECT_EQ(error_of<Action>(R"("hold")", c), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(error_of<Action>(R"("custom")", c), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(error_of<Action>(R"("Off")", c), "unknown variant `Off`, expected one of `off`, `hold`, `custom`");
  // The payload is read as the field's own type, so null isn't taken as "no value".
  EXPECT_EQ(error_of<Action>(R"({"hold":null})", c), "invalid type: null, expected u32");
  EXPECT_EQ(error_of<Action>(R"({"custom":{"key":3}})", c), "missing field `label`");
  EXPECT_EQ(error_of<Action>(R"({"custom":[3]})", c),
            "invalid length 1, expected struct variant Action::Custom with 2 elements");
  EXPECT_EQ(error_of<Action>(R"({"custom":5})", c), "invalid type: integer `5`, expected struct variant Action::Custom");
  EXPECT_EQ(json::write(Action{demo::Off{}}, c), R"("off")");
  EXPECT_EQ(json::write(Action{demo::Hold{4}}, c), R"({"hold":4})");
  EXPECT_EQ(json::write(Action{demo::Custom{3, "x"}}, c), R"({"custom":{"key":3,"label":"x"}})");
}

TEST(JsonEnum, ObjectStyleVariants) {
  using demo::Action;
  const auto& c = demo::object_action;
  EXPECT_EQ(json::read<Action>(R"({"off":{}})", c).value(), Action{demo::Off{}});
  // A unit case ignores the object's contents, but its array form has to be empty: [1] is refused
  // below.
  EXPECT_EQ(json::read<Action>(R"({"off":{"anything":[1,2]}})", c).value(), Action{demo::Off{}});
  EXPECT_EQ(json::read<Action>(R"({"off":[]})", c).value(), Action{demo::Off{}});
  EXPECT_EQ(json::read<Action>(R"({"hold":[7]})", c).value(), Action{demo::Hold{7}});
  // Unlike the external style, a bare string isn't accepted even for the unit case.
  EXPECT_EQ(error_of<Action>(R"("off")", c), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(error_of<Action>(R"({"off":[1]})", c), "trailing characters");
  EXPECT_EQ(error_of<Action>(R"({"off":null})", c), "invalid type: null, expected struct variant Action::Off");
  EXPECT_EQ(error_of<Action>(R"({"hold":{}})", c), "missing field `_0`");
  EXPECT_EQ(error_of<Action>(R"({"off":{},"hold":{}})", c), "expected value");
  EXPECT_EQ(error_of<Action>(R"({})", c), "expected value");
  EXPECT_EQ(error_of<Action>(R"(3)", c), "invalid type: integer `3`, expected enum Action");
  EXPECT_EQ(json::write(Action{demo::Off{}}, c), R"({"off":{}})");
  // Hold's value sits under the name its record gives it, and reading {"hold":{}} reports that
  // name as missing.
  EXPECT_EQ(json::write(Action{demo::Hold{4}}, c), R"({"hold":{"_0":4}})");
}

TEST(JsonReader, NestingIsLimitedPerReader) {
  // Builds depth opening brackets followed by as many closing ones, a valid text nested exactly
  // that deep.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (std::size_t limit : {std::size_t{1}, std::size_t{127}, json::Reader::kMaxDepth}) {
    SCOPED_TRACE(limit);
    const std::string at_limit = nested(limit), beyond = nested(limit + 1);
    json::Reader ok(at_limit, limit);
    EXPECT_TRUE(ok.skip_value());
    EXPECT_TRUE(ok.finish());
    json::Reader deep(beyond, limit);
    auto s = deep.skip_value();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().reason, "recursion limit exceeded");
    // With limit 1 the text is [[]]: the second bracket is at column 2 and the error at column 3.
    EXPECT_EQ(s.error().column, limit + 2);  // just after the bracket one level too deep
  }
  // The default is 128 levels; objects count like arrays.
  std::string objects;
  // Makes {"k":{"k": and so on, 128 objects deep around a 0.
  for (int i = 0; i < 128; ++i) objects += "{\"k\":";
  objects += "0" + std::string(128, '}');
  // "k" is unknown to Key, so the nest is skipped to its end. Failing on a missing field, not on
  // recursion, shows that 128 levels pass.
  EXPECT_TRUE(json::read<Key>(objects).error().reason.starts_with("missing field"));
  // One array around the 128 objects makes level 129.
  const std::string wrapped = "[" + objects + "]";
  json::Reader one_more(wrapped);
  EXPECT_EQ(one_more.skip_value().error().reason, "recursion limit exceeded");
  const std::string unclosed(200000, '[');
  json::Reader huge(unclosed);  // must not exhaust the stack
  EXPECT_FALSE(huge.skip_value());
}

TEST(JsonReader, TokensAreReadOnlyWhenAskedFor) {
  // Everything after the point where reading stops is never looked at, and a
  // token stays valid across one peek.
  json::Reader r(R"(["a\nb", "plain", {"k": 1} oops)");
  ASSERT_EQ(r.next().kind, json::TokenKind::BeginArray);
  const json::Token& escaped = r.next();
  EXPECT_EQ(escaped.text, "a\nb");
  // peek() reads ahead without taking the token; next() below takes it.
  const json::Token& plain = r.peek();
  // The escape forced a decoded copy, which the peek must not overwrite.
  EXPECT_EQ(escaped.text, "a\nb");
  EXPECT_EQ(plain.text, "plain");
  // In the source text the p of plain is byte 10, counting from 0, with the escape taking two
  // bytes.
  EXPECT_EQ(plain.text.data(), r.text().data() + 10);  // no escapes: a view into the text
  r.next();
  EXPECT_TRUE(r.skip_value());
  // skip_value() takes the whole object, ending on its closing brace.
  EXPECT_EQ(r.last().kind, json::TokenKind::EndObject);
  const json::Token& bad = r.next();
  ASSERT_EQ(bad.kind, json::TokenKind::Fail);
  // Columns count from 1: the first o of oops is byte 27, so column 28.
  EXPECT_EQ(r.syntax_error().message(), "expected `,` or `]` at line 1 column 28");
  EXPECT_EQ(r.next().kind, json::TokenKind::Fail);  // and stays failed
}

TEST(JsonReader, ErrorsCarryLineAndColumn) {
  auto r = json::read<Key>("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "duplicate field `id`");
  // The error stands at the second "id", not the first.
  EXPECT_EQ(r.error().line, 3u);
  // Only the start is compared, which leaves the exact column open.
  EXPECT_EQ(r.error().message().rfind("duplicate field `id` at line 3 column ", 0), 0u) << r.error().message();
  auto t = json::read<Key>("{\"id\":\"a\",\"code\":1}\n\n  x");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().reason, "trailing characters");
  EXPECT_EQ(t.error().line, 3u);
  // The blank line counts, and the x follows two spaces.
  EXPECT_EQ(t.error().column, 3u);
}

TEST(JsonReader, RejectsMalformedTextAndBadUtf8) {
  // In turn: a byte that is not UTF-8, a raw newline in a string, single quotes, a leading zero,
  // an unknown escape and NaN.
  for (std::string_view text : {"{\"id\":\"a\xff\",\"code\":1}", "{\"id\":\"a\nb\",\"code\":1}", "{\"id\":'a'}",
                                "{\"id\":\"a\",\"code\":01}", "{\"id\":\"\\x\",\"code\":1}", "{\"id\":\"a\",\"code\":NaN}"}) {
    EXPECT_FALSE(json::read<Key>(text)) << text;
  }
  // The explicit length 20 covers the 19 characters of JSON and the NUL, which must count as text
  // after the value.
  std::string with_nul("{\"id\":\"a\",\"code\":1}\0", 20);
  EXPECT_EQ(error_of<Key>(with_nul), "trailing characters");
  // An escaped lone surrogate would decode to bytes that are not UTF-8.
  EXPECT_EQ(error_of<Key>(R"({"id":"\udd8a","code":1})"), "lone leading surrogate in hex escape");
  // Keys are checked like values, even when the key itself is unknown.
  EXPECT_EQ(error_of<Key>(R"({"\ud800x":1})"), "lone leading surrogate in hex escape");
  auto esc = json::read<Key>(R"({"id":"\u00e9\ud83d\udd8a\"\\","code":1})");
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->id, "\xC3\xA9\xF0\x9F\x96\x8A\"\\");
}

// Plain string bytes are passed in wide steps: a quote, an escape, a
// control character or a non-ASCII byte at any offset of a long string is
// still seen exactly where it stands.
TEST(JsonReader, EveryStringByteIsLookedAtWhereverItStands) {
  const std::string head = "{\"id\":\"";
  for (std::size_t at = 0; at < 40; ++at) {
    // before and after add up to 40 characters, so only the position of the middle part changes
    // from round to round.
    const std::string before(at, 'a');
    const std::string after(40 - at, 'b');
    auto read_id = [&](const std::string& middle) { return json::read<Key>(head + before + middle + after + "\",\"code\":1}"); };
    auto quote = read_id("\\\"");
    ASSERT_TRUE(quote) << at;
    EXPECT_EQ(quote->id, before + "\"" + after);
    auto accented = read_id("\xC3\xA9");
    ASSERT_TRUE(accented) << at;
    EXPECT_EQ(accented->id, before + "\xC3\xA9" + after);
    auto tab = read_id("\t");
    ASSERT_FALSE(tab);
    EXPECT_EQ(tab.error().reason, "control character (\\u0000-\\u001F) found while parsing a string");
    // At offset 0 the tab is the eighth byte, after the 7 of head, so the column is 8.
    EXPECT_EQ(tab.error().column, head.size() + at + 1) << at;
    auto bad = read_id("\xFF");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().reason, "invalid unicode code point");
    EXPECT_EQ(bad.error().column, head.size() + at + 1) << at;
    // Cut short right there: the string never ends.
    const std::string cut = head + before;
    auto open = json::read<Key>(cut);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().reason, "EOF while parsing a string");
    // The error stands one past the last byte, where the closing quote could have been.
    EXPECT_EQ(open.error().column, cut.size() + 1) << at;
  }
}

// White space of every kind and length between tokens, as pretty text
// indents it; positions behind it still count every byte.
TEST(JsonReader, WhiteSpaceRunsOfAnyLengthAreSkipped) {
  for (std::size_t width = 0; width < 40; ++width) {
    const std::string pad(width, ' ');
    // Mixes spaces, a tab, CRLF and bare newlines before and after tokens, and ends in padding,
    // which must not count as trailing characters.
    auto k = json::read<Key>("{\n" + pad + "\"id\"\t:\r\n" + pad + "\"a\" ,\n" + pad + " \"code\" :" + pad + "1" + pad + "}" + pad);
    ASSERT_TRUE(k) << width << ": " << k.error().message();
    EXPECT_EQ(*k, (Key{"a", 1, 0}));
    auto bad = json::read<Key>("{\n" + pad + "x}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().reason, "key must be a string");
    EXPECT_EQ(bad.error().line, 2u);
    // The newline restarts the column, so only the padding precedes the x.
    EXPECT_EQ(bad.error().column, width + 1) << width;
  }
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  Config c = demo::default_config();
  c.name = "n";
  c.action = demo::Custom{3, "a\"\\\t\x01\xE3\x81\x82"};
  c.scale = 2.0;
  // Raw literals don't process escapes, so the UTF-8 bytes stand in an ordinary literal between
  // two raw ones. A whole double keeps its ".0".
  EXPECT_EQ(json::write(c),
            R"({"name":"n","keys":[{"id":"k","code":1,"mods":2}],"side":"right",)"
            R"("action":{"custom":{"key":3,"label":"a\"\\\t\u0001)" "\xE3\x81\x82" R"("}},"brush":null,"scale":2.0})");
  // With name reset its key disappears, while the unset brush stays as null.
  c.name.reset();
  c.keys.clear();
  // An empty list stays on one line as [], even in the pretty layout.
  EXPECT_EQ(json::write(c, json::Style::Pretty),
            "{\n"
            "  \"keys\": [],\n"
            "  \"side\": \"right\",\n"
            "  \"action\": {\n"
            "    \"custom\": {\n"
            "      \"key\": 3,\n"
            "      \"label\": \"a\\\"\\\\\\t\\u0001\xE3\x81\x82\"\n"
            "    }\n"
            "  },\n"
            "  \"brush\": null,\n"
            "  \"scale\": 2.0\n"
            "}");
  c.keys = {Key{"a", 1, 0}, Key{"b", 2, 0}};
  std::string pretty = json::write(c, json::Style::Pretty);
  EXPECT_NE(pretty.find("  \"keys\": [\n    {\n      \"id\": \"a\",\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("    },\n    {\n"), std::string::npos) << pretty;
  // The missing name and the null brush must both read back as absent for the values to be equal.
  auto back = json::read<Config>(pretty);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);
}

// Writes each value with the fewest digits that read back to the same double, so 0.1 stays 0.1 but
// 0.30000000000000004 keeps all its digits.
TEST(JsonWriter, FloatsAreShortestRoundTrip) {
  struct Case {
    double v;
    std::string_view text;
  } cases[] = {{0.0, "0.0"}, {1.0, "1.0"}, {0.1, "0.1"}, {0.3, "0.3"}, {-2.5, "-2.5"}, {1e300, "1e+300"},
               {0.30000000000000004, "0.30000000000000004"}, {NAN, "null"}, {INFINITY, "null"}};
  for (auto& c : cases) {
    json::Writer w;
    w.number(c.v);
    EXPECT_EQ(w.view(), c.text);
    // NaN and infinity have no JSON number and are written as null, so there is nothing to read
    // back.
    if (std::isfinite(c.v)) {
      auto back = json::read<double>(w.view());
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.v);
    }
  }
  // Text without a point or exponent is an integer token, yet a double field takes it.
  EXPECT_EQ(json::read<double>("5").value(), 5.0);
  EXPECT_EQ(json::read<double>("-5").value(), -5.0);
  // The largest finite double, then the smallest normal one.
  EXPECT_EQ(json::read<double>("1.7976931348623157e308").value(), 1.7976931348623157e308);
  EXPECT_EQ(json::read<double>("2.2250738585072014e-308").value(), 2.2250738585072014e-308);
  // More digits than a double can hold round to the nearest one.
  EXPECT_EQ(json::read<double>("0.1000000000000000055511151231257827").value(), 0.1);
  // Too small a number becomes zero; too large a one, 1e400 below, is an error.
  EXPECT_EQ(json::read<double>("1e-400").value(), 0.0);
  EXPECT_EQ(json::read<double>("0.0000e5").value(), 0.0);
  EXPECT_EQ(json::read<double>("18446744073709551616").value(), 18446744073709551616.0);  // past u64
  // One below the smallest int64, so it can't pass through an integer on its way to double.
  EXPECT_EQ(json::read<double>("-9223372036854775809").value(), -9223372036854775809.0);
  EXPECT_EQ(json::read<double>("1e400").error().reason, "number out of range");
  // Exponents past any integer: the sign of the exponent still decides.
  EXPECT_EQ(json::read<double>("18e9223372036854775807").error().reason, "number out of range");
  EXPECT_EQ(json::read<double>("1e99999999999999999999").error().reason, "number out of range");
  EXPECT_EQ(json::read<double>("1e-99999999999999999999").value(), 0.0);
  // -0.0 compares equal to 0.0, so this accepts either sign of zero.
  EXPECT_EQ(json::read<double>("-1e-9223372036854775808").value(), 0.0);
  EXPECT_EQ(json::read<double>("0.5e-9223372036854775807").value(), 0.0);
  // Both ends of the 64-bit range must be read exactly, which a detour through double would not
  // guarantee for the u64.
  EXPECT_EQ(json::read<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(json::read<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  // An exponent makes it a floating-point token, so an integer field refuses it although 100 would
  // fit; the message shows the value, not the text.
  EXPECT_EQ(json::read<std::uint16_t>("1e2").error().reason, "invalid type: floating point `100.0`, expected u16");
}
