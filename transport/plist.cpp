/*
 * Keeps property list dictionaries as ordered entries and converts them to and from XML text.
 * plist_write walks a dictionary recursively and appends to one string; the first value it cannot
 * express stops the walk, and only an error text comes back. plist_read moves one position forward
 * through the body: read_root finds the tags, element opens a container or converts a leaf, and
 * place stores each finished value in its parent. Results own their strings, but tag names are
 * views into the input, which must stay alive until the read returns.
 */
#include "transport/plist.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace slatewing::transport {

// Appends without looking for an equal key. After setting "a" to 1 and then to 2 there are two
// entries: find returns the 1, and the writer emits both.
PlistDict& PlistDict::set(std::string key, PlistValue value) {
  entries_.push_back(PlistEntry{std::move(key), std::move(value)});
  return *this;
}
PlistDict& PlistDict::set_string(std::string key, std::string value) {
  return set(std::move(key), PlistValue{std::move(value)});
}
PlistDict& PlistDict::set_integer(std::string key, std::int64_t value) {
  return set(std::move(key), PlistValue{PlistInteger{value}});
}

// The pointer refers into the dictionary's own entries, so do not keep it across a set, which may
// move them.
const PlistValue* PlistDict::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}
const std::string* PlistDict::get_string(std::string_view key) const {
  const auto* v = find(key);
  return v ? std::get_if<std::string>(&v->v) : nullptr;
}
// nullopt covers three cases: no such key, a value of another type, and an integer that the reader
// found too large for 64 bits and stored without a value.
std::optional<std::int64_t> PlistDict::get_integer(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  const auto* i = std::get_if<PlistInteger>(&v->v);
  return i ? i->value : std::nullopt;
}
const PlistDict* PlistDict::get_dict(std::string_view key) const {
  const auto* v = find(key);
  return v ? std::get_if<PlistDict>(&v->v) : nullptr;
}

// Order and duplicates count: the same pairs set in another order make an unequal dictionary.
bool operator==(const PlistDict& a, const PlistDict& b) { return a.entries_ == b.entries_; }

// ------------------------------------------------------------------ writer

namespace {

constexpr int kMaxDepth = 32;

// XML 1.0 allows tab, LF, CR and everything from U+0020 except U+FFFE/FFFF.
Status<std::string> escape_into(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) return fail(std::string("string is not valid UTF-8"));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto cp = utf8::next(text, pos);
    if (!cp) return fail(std::string("string is not valid UTF-8"));
    char32_t c = *cp;
    // A bell character, for example, stops the write with "character U+0007 cannot be written in
    // XML". A character reference would not help, since XML 1.0 bans these code points in that
    // form too.
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)
      return fail(fmt::format("character U+{:04X} cannot be written in XML", static_cast<std::uint32_t>(c)));
    // '>' is escaped as well, so "]]>", which XML forbids in plain text, cannot appear in the
    // output.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // utf8::next has moved pos past the character, so pos - start is its length in bytes: 3 for
      // U+20AC, copied unchanged.
      default: out.append(text.substr(start, pos - start));
    }
  }
  return {};
}

// Declared ahead because write_dict and write_value call each other. The level rises by one per
// container, and the checks against kMaxDepth in both functions bound the recursion.
Status<std::string> write_value(std::string& out, const PlistValue& v, int level);

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level), '\t'); }

Status<std::string> write_dict(std::string& out, const PlistDict& d, int level) {
  // The root is level 0, so a dictionary at level 32 is still written and one at level 33 fails.
  if (level > kMaxDepth) return fail(std::string("nesting too deep"));
  indent(out, level);
  if (d.empty()) {
    out += "<dict/>\n";
    return {};
  }
  out += "<dict>\n";
  for (const auto& e : d.entries()) {
    indent(out, level + 1);
    out += "<key>";
    // A failure here leaves out half written; plist_write then drops the whole string and returns
    // only the error.
    if (auto s = escape_into(out, e.key); !s) return s;
    out += "</key>\n";
    if (auto s = write_value(out, e.value, level + 1); !s) return s;
  }
  indent(out, level);
  out += "</dict>\n";
  return {};
}

Status<std::string> write_value(std::string& out, const PlistValue& v, int level) {
  if (const auto* d = std::get_if<PlistDict>(&v.v)) return write_dict(out, *d, level);
  if (const auto* a = std::get_if<PlistArray>(&v.v)) {
    // Arrays nested in arrays never pass through write_dict, so they need their own check.
    if (level > kMaxDepth) return fail(std::string("nesting too deep"));
    indent(out, level);
    if (a->empty()) {
      out += "<array/>\n";
      return {};
    }
    out += "<array>\n";
    for (const auto& item : *a)
      if (auto s = write_value(out, item, level + 1); !s) return s;
    indent(out, level);
    out += "</array>\n";
    return {};
  }
  indent(out, level);
  if (const auto* s = std::get_if<std::string>(&v.v)) {
    out += "<string>";
    if (auto r = escape_into(out, *s); !r) return r;
    out += "</string>\n";
  } else if (const auto* i = std::get_if<PlistInteger>(&v.v)) {
    // The reader stores a number outside the 64-bit range without its value, so there is nothing
    // left to write.
    if (!i->value) return fail(std::string("integer out of range"));
    out += fmt::format("<integer>{}</integer>\n", *i->value);
  } else if (const auto* b = std::get_if<bool>(&v.v)) {
    out += *b ? "<true/>\n" : "<false/>\n";
  } else if (const auto* r = std::get_if<double>(&v.v)) {
    // fmt prints the shortest digits that read back as the same double: 0.1 comes out as 0.1,
    // without a tail of rounding digits.
    out += fmt::format("<real>{}</real>\n", *r);
  } else if (const auto* data = std::get_if<PlistData>(&v.v)) {
    out += "<data>";
    // The text goes out as it is stored, with no encoding step. The reader does not check it for
    // UTF-8, so bad bytes it let through are refused here.
    if (auto e = escape_into(out, data->text); !e) return e;
    out += "</data>\n";
  } else if (const auto* date = std::get_if<PlistDate>(&v.v)) {
    out += "<date>";
    if (auto e = escape_into(out, date->text); !e) return e;
    out += "</date>\n";
  }
  return {};
}

}  // namespace

Result<std::string, std::string> plist_write(const PlistDict& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  if (auto s = write_dict(out, root, 0); !s) return fail(std::move(s.error()));
  out += "</plist>\n";
  return out;
}

// ------------------------------------------------------------------ reader
//
// A small XML reader made for property lists. It keeps its own stack of open
// containers instead of recursing, so the nesting limit is checked where each
// element opens and no body, however deep, can reach the machine stack. It
// skips the XML declaration, processing instructions, comments and the
// DOCTYPE (internal subset included) without resolving anything; it
// translates the five predefined entities and character references, keeps an
// unknown entity reference as written, and takes CDATA sections as text.

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What XML 1.0 allows a character reference to name.
bool is_xml_char(std::uint32_t c) {
  // The gap from 0xD800 to 0xDFFF leaves out the UTF-16 surrogates, so &#xD800; is refused, and so
  // is &#0;.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Elements that hold text or nothing. The containers plist, dict and array are missing here
// because element handles them before it asks leaf_of.
enum class Leaf : std::uint8_t { Key, String, Integer, Real, True, False, Data, Date };

std::optional<Leaf> leaf_of(std::string_view name) {
  if (name == "key") return Leaf::Key;
  if (name == "string") return Leaf::String;
  if (name == "integer") return Leaf::Integer;
  if (name == "real") return Leaf::Real;
  if (name == "true") return Leaf::True;
  if (name == "false") return Leaf::False;
  if (name == "data") return Leaf::Data;
  if (name == "date") return Leaf::Date;
  return std::nullopt;
}

// Receives text whose references are already translated. An element such as <string/> arrives with
// empty text, which is a valid string but an error for an integer or a real.
Result<PlistValue, std::string> leaf_value(Leaf leaf, std::string text) {
  switch (leaf) {
    case Leaf::Key:
    case Leaf::String:
      if (!utf8::is_valid(text)) return fail(std::string(leaf == Leaf::Key ? "key" : "string") + " is not valid UTF-8");
      return PlistValue{std::move(text)};
    case Leaf::Integer: {
      std::string_view t = utf8::trim(text);
      std::string_view digits = t;
      // The sign is dropped for the digit check only; t keeps it for the conversion.
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
      bool numeric = !digits.empty();
      // Separates bad syntax from a number that is too large. "12a" is an error here, while
      // 9223372036854775808, one past the largest signed 64-bit value, passes and ends up as an
      // integer without a value.
      for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
      if (!numeric) return fail(fmt::format("invalid integer '{}'", t));
      // std::from_chars accepts a leading minus but no plus, so "+5" has to become "5". t[0]
      // exists because at least one digit was found.
      if (t[0] == '+') t.remove_prefix(1);
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // A number outside the signed 64-bit range counts as missing.
      if (ec != std::errc() || p != t.data() + t.size()) return PlistValue{PlistInteger{}};
      return PlistValue{PlistInteger{v}};
    }
    case Leaf::Real: {
      std::string t(utf8::trim(text));
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      // strtod stops at the first character it cannot use: for "1.5x" end points at the x, short
      // of the end, and the text is refused.
      if (t.empty() || end != t.c_str() + t.size()) return fail(fmt::format("invalid real '{}'", t));
      return PlistValue{d};
    }
    case Leaf::True:
    case Leaf::False:
      if (!utf8::trim(text).empty()) return fail(std::string("text in a boolean"));
      return PlistValue{leaf == Leaf::True};
    // Data and dates keep their text untouched, white space included; nothing is decoded or
    // checked at this point.
    case Leaf::Data: return PlistValue{PlistData{std::move(text)}};
    case Leaf::Date: return PlistValue{PlistDate{std::move(text)}};
  }
  return fail(std::string("unknown plist element"));
}

class XmlPlistReader {
 public:
  explicit XmlPlistReader(std::string_view xml) : xml_(xml) {}

  Result<PlistValue, std::string> read() {
    // A UTF-8 byte order mark would otherwise count as text in front of the root element.
    if (xml_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (auto s = skip_misc(true); !s) return fail(std::move(s.error()));
    if (pos_ >= xml_.size()) return error("no root element");
    if (auto s = read_root(); !s) return fail(std::move(s.error()));
    if (auto s = skip_misc(false); !s) return fail(std::move(s.error()));
    if (pos_ < xml_.size()) return error("text after the root element");
    // result_ is set whenever read_root succeeds, because that returns only after a root value or
    // a closed <plist> has been stored.
    return std::move(*result_);
  }

 private:
  struct Tag {
    std::string_view name;
    bool empty = false;  // <name/>
  };
  // An open <plist>, <dict> or <array>.
  struct Open {
    std::string_view name;
    PlistValue value;                // the dictionary or array being filled
    std::optional<std::string> key;  // a dictionary's key still waiting for its value
    bool wrapper = false;            // <plist>: holds exactly one value
    bool has_value = false;
  };

  // Converts to any result of this reader.
  template <class... A>
  std::unexpected<std::string> error(fmt::format_string<A...> f, A&&... args) const {
    // The offset is the byte where reading stood, counted from the start of the body. For a bad
    // leaf value that is already behind its end tag.
    return fail(fmt::format("{} at offset {}", fmt::format(f, std::forward<A>(args)...), pos_));
  }
  bool at(std::string_view s) const { return xml_.substr(pos_).starts_with(s); }
  void skip_space() {
    while (pos_ < xml_.size() && is_xml_space(xml_[pos_])) ++pos_;
  }
  Status<std::string> skip_past(std::string_view end, std::string_view what) {
    auto found = xml_.find(end, pos_);
    // pos_ has not moved yet, so the reported offset is the start of the unterminated part.
    if (found == std::string_view::npos) return error("unterminated {}", what);
    pos_ = found + end.size();
    return {};
  }
  // Before and after the root: white space, comments, processing
  // instructions and (before it only) the DOCTYPE.
  Status<std::string> skip_misc(bool prolog) {
    for (;;) {
      skip_space();
      if (at("<?")) {
        if (auto s = skip_past("?>", "processing instruction"); !s) return s;
      } else if (at("<!--")) {
        if (auto s = skip_past("-->", "comment"); !s) return s;
      } else if (prolog && at("<!DOCTYPE")) {
        if (auto s = skip_doctype(); !s) return s;
        prolog = false;  // one DOCTYPE
      } else {
        return {};
      }
    }
  }
  // <!DOCTYPE name ... [internal subset] >, with quoted literals, comments
  // and processing instructions inside the subset skipped as units.
  Status<std::string> skip_doctype() {
    // Steps over the nine characters of "<!DOCTYPE", which skip_misc has already matched.
    pos_ += 9;
    bool subset = false;
    while (pos_ < xml_.size()) {
      const char c = xml_[pos_];
      // Brackets inside a literal must not count. In [<!ENTITY a "]>">] the quoted ]> would
      // otherwise end the subset and the DOCTYPE too early.
      if (c == '"' || c == '\'') {
        auto close = xml_.find(c, pos_ + 1);
        if (close == std::string_view::npos) return error("unterminated literal in DOCTYPE");
        pos_ = close + 1;
      } else if (subset && at("<!--")) {
        if (auto s = skip_past("-->", "comment"); !s) return s;
      } else if (subset && at("<?")) {
        if (auto s = skip_past("?>", "processing instruction"); !s) return s;
      } else if (c == '[' && !subset) {
        subset = true;
        ++pos_;
      } else if (c == ']' && subset) {
        subset = false;
        ++pos_;
      } else if (c == '>' && !subset) {
        ++pos_;
        return {};
      } else {
        ++pos_;
      }
    }
    return error("unterminated DOCTYPE");
  }

  // After '<': the name, attributes skipped, up to '>' or '/>'.
  Result<Tag, std::string> start_tag() {
    const std::size_t from = pos_;
    while (pos_ < xml_.size() && !is_xml_space(xml_[pos_]) && xml_[pos_] != '>' && xml_[pos_] != '/') ++pos_;
    Tag tag{xml_.substr(from, pos_ - from)};
    // The scan above stops only at white space, '>' or '/'. A forgotten '>' as in <dict<key>
    // therefore gives the name "dict<key", which is caught here.
    if (tag.name.empty() || tag.name.find_first_of("<=\"'&") != std::string_view::npos)
      return error("malformed element name");
    for (;;) {
      skip_space();
      if (pos_ >= xml_.size()) break;
      if (at("/>")) {
        pos_ += 2;
        tag.empty = true;
        return tag;
      }
      if (xml_[pos_] == '>') {
        ++pos_;
        return tag;
      }
      // name = "value" or 'value'
      while (pos_ < xml_.size() && !is_xml_space(xml_[pos_]) && xml_[pos_] != '=' && xml_[pos_] != '>' &&
             xml_[pos_] != '/')
        ++pos_;
      skip_space();
      if (pos_ >= xml_.size() || xml_[pos_] != '=') return error("expected '=' in <{}>", tag.name);
      ++pos_;
      skip_space();
      if (pos_ >= xml_.size() || (xml_[pos_] != '"' && xml_[pos_] != '\''))
        return error("expected a quoted attribute value in <{}>", tag.name);
      // The value runs to the next quote of the same kind, so a '>' or '/' inside it does not end
      // the tag.
      const char quote = xml_[pos_];
      auto close = xml_.find(quote, pos_ + 1);
      if (close == std::string_view::npos) break;
      pos_ = close + 1;
    }
    return error("unterminated <{}>", tag.name);
  }
  // After "</": the name and '>'; it must close `open`.
  Status<std::string> end_tag(std::string_view open) {
    const std::size_t from = pos_;
    while (pos_ < xml_.size() && !is_xml_space(xml_[pos_]) && xml_[pos_] != '>') ++pos_;
    const std::string_view name = xml_.substr(from, pos_ - from);
    skip_space();
    if (pos_ >= xml_.size() || xml_[pos_] != '>') return error("unterminated </{}>", name);
    ++pos_;
    // Names must match byte for byte: </Dict> does not close <dict>.
    if (name != open) return error("</{}> closes <{}>", name, open);
    return {};
  }
  // '&' at pos_: appends what the reference stands for.
  Status<std::string> reference(std::string& out) {
    auto semi = xml_.find(';', pos_);
    // Without a ';' ref stays empty, matches no name below, and the '&' is kept as plain text.
    std::string_view ref = semi == std::string_view::npos ? std::string_view{} : xml_.substr(pos_ + 1, semi - pos_ - 1);
    static constexpr std::pair<std::string_view, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (auto [name, c] : named) {
      if (ref == name) {
        out += c;
        pos_ = semi + 1;
        return {};
      }
    }
    if (ref.size() >= 2 && ref[0] == '#') {
      // &#65; and &#x41; both give "A". Only a lower-case x selects hexadecimal, so &#X41; is read
      // as decimal and refused.
      const bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // p must reach the end of the digits, which refuses &#65a;, and ec reports a number too
      // large for 32 bits.
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || !is_xml_char(cp))
        return error("invalid character reference &{};", ref);
      utf8::append(out, static_cast<char32_t>(cp));
      pos_ = semi + 1;
      return {};
    }
    // Not a reference we translate: kept as written, never resolved.
    out += '&';
    // Only the '&' is consumed. For &foo; the remaining "foo;" is picked up by leaf_text as
    // ordinary text.
    ++pos_;
    return {};
  }
  // The text of a leaf element up to its end tag.
  Result<std::string, std::string> leaf_text(std::string_view name) {
    std::string out;
    for (;;) {
      // Copies plain text in one piece up to the next character that needs a decision. All pieces
      // join in out, so a<!--x-->b gives "ab".
      const std::size_t lt = xml_.find_first_of("<&", pos_);
      if (lt == std::string_view::npos) {
        pos_ = xml_.size();
        return error("unterminated <{}>", name);
      }
      out.append(xml_.substr(pos_, lt - pos_));
      pos_ = lt;
      Status<std::string> s;
      if (xml_[pos_] == '&') {
        s = reference(out);
      } else if (at("</")) {
        pos_ += 2;
        if (s = end_tag(name); !s) return fail(std::move(s.error()));
        return out;
      } else if (at("<![CDATA[")) {
        const std::size_t from = pos_ + 9;
        // skip_past leaves pos_ behind "]]>", hence the 3 taken off. For <![CDATA[a<b]]> starting
        // at 0, from is 9 and pos_ becomes 15, so 15 - 3 - 9 = 3 characters, "a<b", are copied as
        // they are.
        if (s = skip_past("]]>", "CDATA section"); s) out.append(xml_.substr(from, pos_ - 3 - from));
      } else if (at("<!--")) {
        s = skip_past("-->", "comment");
      } else if (at("<?")) {
        s = skip_past("?>", "processing instruction");
      } else {
        s = error("element inside <{}>", name);
      }
      if (!s) return fail(std::move(s.error()));
    }
  }

  // Places a finished value into the innermost open container, or makes it
  // the result.
  Status<std::string> place(std::string_view name, PlistValue value, bool is_key) {
    if (open_.empty()) {
      if (is_key) return error("<key> outside a <dict>");
      result_ = std::move(value);
      return {};
    }
    Open& parent = open_.back();
    if (auto* dict = std::get_if<PlistDict>(&parent.value.v)) {
      if (is_key) {
        if (parent.key) return error("<key> without a value");
        // The key waits here until the next value arrives. leaf_value returns every key as a
        // string, so std::get finds that type.
        parent.key = std::move(std::get<std::string>(value.v));
        return {};
      }
      if (!parent.key) return error("expected <key> in <dict>, found <{}>", name);
      dict->set(std::move(*parent.key), std::move(value));
      // Moving from an optional's string leaves the optional engaged. Without the reset the next
      // <key> would be refused as following a key without a value.
      parent.key.reset();
      return {};
    }
    if (is_key) return error("<key> outside a <dict>");
    if (auto* array = std::get_if<PlistArray>(&parent.value.v)) {
      array->push_back(std::move(value));
      return {};
    }
    if (parent.has_value) return error("more than one value in <plist>");
    parent.has_value = true;
    parent.value = std::move(value);
    return {};
  }

  // The nesting of the value about to open: the root value is 0.
  std::size_t value_depth() const {
    // <plist> is not a level of its own: with <plist> and <dict> open, the next value has depth 2
    // - 1 = 1, the same as without the <plist>.
    const bool wrapped = !open_.empty() && open_.front().wrapper;
    return open_.size() - (wrapped ? 1 : 0);
  }

  // One element with everything inside it, containers on open_.
  Status<std::string> read_root() {
    for (;;) {
      // At '<' of a start or end tag, or text inside a container.
      skip_space();
      if (pos_ >= xml_.size()) return error("unterminated <{}>", open_.empty() ? "" : open_.back().name);
      if (at("<!--")) {
        if (auto s = skip_past("-->", "comment"); !s) return s;
        continue;
      }
      if (at("<?")) {
        if (auto s = skip_past("?>", "processing instruction"); !s) return s;
        continue;
      }
      if (xml_[pos_] != '<') return error("text in <{}>", open_.empty() ? "" : open_.back().name);
      if (at("</")) {
        if (open_.empty()) return error("unexpected end tag");
        pos_ += 2;
        if (auto s = end_tag(open_.back().name); !s) return s;
        if (auto s = close_container(); !s) return s;
        if (open_.empty()) return {};
        continue;
      }
      // Comments were handled above, so this refuses a DOCTYPE or a CDATA section between
      // elements; CDATA is accepted only inside a leaf.
      if (at("<!")) return error("unexpected markup");
      ++pos_;
      auto tag = start_tag();
      if (!tag) return fail(std::move(tag.error()));
      if (auto s = element(*tag); !s) return s;
      // Ends the read when the root is a leaf or an empty element such as <dict/>, for which this
      // loop never sees an end tag.
      if (open_.empty() && result_) return {};
    }
  }

  Status<std::string> element(const Tag& tag) {
    const bool wrapper = tag.name == "plist";
    if (wrapper && !open_.empty()) return error("<plist> inside a value");
    // Tested before anything is pushed, so open_ never holds more than 33 containers besides
    // <plist>, at depths 0 to 32.
    if (!wrapper && value_depth() > kMaxDepth) return error("nesting too deep");
    if (wrapper || tag.name == "dict" || tag.name == "array") {
      Open o{tag.name, PlistValue{}, std::nullopt, wrapper, false};
      if (tag.name == "dict") o.value = PlistValue{PlistDict{}};
      else if (tag.name == "array") o.value = PlistValue{PlistArray{}};
      open_.push_back(std::move(o));
      // <dict/> is opened and closed at once, so it takes the same path into its parent as
      // <dict></dict>.
      if (tag.empty) return close_container();
      return {};
    }
    auto leaf = leaf_of(tag.name);
    if (!leaf) return error("unknown plist element <{}>", tag.name);
    std::string text;
    if (!tag.empty) {
      auto t = leaf_text(tag.name);
      if (!t) return fail(std::move(t.error()));
      text = std::move(*t);
    }
    auto value = leaf_value(*leaf, std::move(text));
    // The text is passed as an argument, not as the format, because it can quote input that
    // contains braces. The call also adds the offset, which leaf_value does not know.
    if (!value) return error("{}", value.error());
    return place(tag.name, std::move(*value), *leaf == Leaf::Key);
  }

  Status<std::string> close_container() {
    // Taken off the stack before place runs, because place treats open_.back() as the parent;
    // otherwise the container would be its own parent.
    Open done = std::move(open_.back());
    open_.pop_back();
    // A key still waiting here means the dictionary ended right after it, as in
    // <dict><key>a</key></dict>.
    if (done.key) return error("<key> without a value");
    if (done.wrapper) {
      if (!done.has_value) return error("empty <plist>");
      result_ = std::move(done.value);
      return {};
    }
    return place(done.name, std::move(done.value), false);
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  std::optional<PlistValue> result_;
};

}  // namespace

Result<PlistValue, std::string> plist_read(std::span<const std::uint8_t> body) {
  std::string_view xml(reinterpret_cast<const char*>(body.data()), body.size());
  if (xml.empty()) return fail(std::string("empty document"));
  // XML has no place for NUL in any form. This also turns away UTF-16 documents at once, since
  // their ASCII characters each carry a zero byte.
  if (xml.find('\0') != std::string_view::npos) return fail(std::string("NUL byte in document"));
  return XmlPlistReader(xml).read();
}

}  // namespace slatewing::transport
