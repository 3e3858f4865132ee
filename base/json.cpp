#include "base/json.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace slatewing::json {

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- reader

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string syntax_text(rapidjson::ParseErrorCode code, std::string_view text, std::size_t offset) {
  using namespace rapidjson;
  const bool at_end = offset >= text.size();
  const char here = at_end ? '\0' : text[offset];
  auto trailing_comma = [&](char closer) {
    if (here != closer) return false;
    std::size_t i = offset;
    while (i > 0 && is_json_space(text[i - 1])) --i;
    return i > 0 && text[i - 1] == ',';
  };
  switch (code) {
    case kParseErrorDocumentEmpty:
      return "EOF while parsing a value";
    case kParseErrorValueInvalid:
      if (at_end) return "EOF while parsing a value";
      if (trailing_comma(']')) return "trailing comma";
      return "expected value";
    case kParseErrorObjectMissName:
      if (at_end) return "EOF while parsing an object";
      if (trailing_comma('}')) return "trailing comma";
      return "key must be a string";
    case kParseErrorObjectMissColon:
      return at_end ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid escape";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return "lone leading surrogate in hex escape";
    case kParseErrorStringEscapeInvalid:
      if (!at_end && static_cast<unsigned char>(here) < 0x20)
        return "control character (\\u0000-\\u001F) found while parsing a string";
      return "invalid escape";
    case kParseErrorStringMissQuotationMark:
      return at_end ? "EOF while parsing a string"
                    : "control character (\\u0000-\\u001F) found while parsing a string";
    case kParseErrorStringInvalidEncoding:
      return "invalid unicode code point";
    case kParseErrorNumberTooBig:
      return "number out of range";
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent:
      return at_end ? "EOF while parsing a value" : "invalid number";
    case kParseErrorDocumentRootNotSingular:
      return "trailing characters";
    default:
      return "expected value";
  }
}

struct Position {
  std::size_t line, column;
};

Position position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

}  // namespace

struct Reader::Handler {
  Reader& self;
  rapidjson::MemoryStream& is;
  std::size_t depth = 0;
  std::string custom_error;  // set when the handler stops the parse

  Token& push(TokenKind kind) {
    Token& t = self.tokens_.emplace_back();
    t.kind = kind;
    t.end = is.Tell();
    return t;
  }
  std::string_view keep(const char* s, rapidjson::SizeType n) {
    // The arena was reserved for the whole input: unescaping never grows text,
    // so appending never moves earlier strings.
    const std::size_t at = self.arena_.size();
    self.arena_.append(s, n);
    return std::string_view(self.arena_.data() + at, n);
  }
  bool open(TokenKind kind) {
    if (++depth >= kMaxDepth) {
      custom_error = "recursion limit exceeded";
      return false;
    }
    push(kind);
    return true;
  }

  bool Null() { return push(TokenKind::Null), true; }
  bool Bool(bool b) { return push(b ? TokenKind::True : TokenKind::False), true; }
  bool Int(int v) { return Int64(v); }
  bool Uint(unsigned v) { return Uint64(v); }
  bool Int64(std::int64_t v) {
    if (v >= 0) return Uint64(static_cast<std::uint64_t>(v));
    push(TokenKind::Int).i = v;
    return true;
  }
  bool Uint64(std::uint64_t v) {
    push(TokenKind::Uint).u = v;
    return true;
  }
  bool Double(double v) {
    push(TokenKind::Double).d = v;
    return true;
  }
  // rapidjson checks the number's syntax and hands over its text; the value
  // comes from from_chars, which rounds correctly (so every written float
  // reads back to the same value).
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const char* end = s + n;
    if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (*s == '-') {
        std::int64_t v = 0;
        if (auto r = std::from_chars(s, end, v); r.ec == std::errc{} && r.ptr == end) return Int64(v);
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(s, end, v); r.ec == std::errc{} && r.ptr == end) return Uint64(v);
      }
    }
    double d = 0;
    auto r = std::from_chars(s, end, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (!underflows(s, end)) {
        custom_error = "number out of range";
        return false;
      }
      d = *s == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc{} || r.ptr != end) {
      custom_error = "invalid number";
      return false;
    }
    return Double(d);
  }
  // Out of range toward zero (reads as 0) rather than toward infinity.
  static bool underflows(const char* s, const char* end) {
    if (*s == '-') ++s;
    const char* e = std::find_if(s, end, [](char c) { return c == 'e' || c == 'E'; });
    const char* dot = std::find(s, e, '.');
    const char* lead = std::find_if(s, e, [](char c) { return c >= '1' && c <= '9'; });
    if (lead == e) return true;
    long magnitude = lead < dot ? static_cast<long>(dot - lead) : -static_cast<long>(lead - dot - 1);
    if (e < end) {
      long exp = 0;
      const char* digits = e + 1;
      if (digits < end && *digits == '+') ++digits;
      std::from_chars(digits, end, exp);
      magnitude += exp;
    }
    return magnitude <= 0;
  }
  bool text_ok(const char* s, rapidjson::SizeType n) {
    // Raw bytes are validated by the parser; an escaped lone surrogate
    // (\udc00) would still decode to bytes that are not UTF-8.
    if (utf8::is_valid(std::string_view(s, n))) return true;
    custom_error = "lone leading surrogate in hex escape";
    return false;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!text_ok(s, n)) return false;
    push(TokenKind::String).text = keep(s, n);
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!text_ok(s, n)) return false;
    push(TokenKind::Key).text = keep(s, n);
    return true;
  }
  bool StartObject() { return open(TokenKind::BeginObject); }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    push(TokenKind::EndObject);
    return true;
  }
  bool StartArray() { return open(TokenKind::BeginArray); }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    push(TokenKind::EndArray);
    return true;
  }
};

Reader::Reader(std::string_view text) : text_(text) {
  arena_.reserve(text.size() + 1);
  // A rough guess that avoids most regrowth: one token per 6 bytes.
  tokens_.reserve(text.size() / 6 + 4);
  rapidjson::MemoryStream is(text.data(), text.size());
  Handler h{*this, is};
  rapidjson::Reader reader;
  constexpr unsigned flags =
      rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult ok = reader.Parse<flags>(is, h);
  if (ok) {
    Token& end = tokens_.emplace_back();
    end.kind = TokenKind::End;
    end.end = is.Tell();
    return;
  }
  if (!h.custom_error.empty()) {
    syntax_message_ = std::move(h.custom_error);
    syntax_offset_ = is.Tell();
  } else {
    syntax_offset_ = ok.Offset();
    syntax_message_ = syntax_text(ok.Code(), text_, syntax_offset_);
  }
  Token& bad = tokens_.emplace_back();
  bad.kind = TokenKind::Fail;
  bad.end = syntax_offset_;
}

Status Reader::skip_value() {
  std::size_t depth = 0;
  do {
    const Token& t = next();
    switch (t.kind) {
      case TokenKind::BeginObject:
      case TokenKind::BeginArray: ++depth; break;
      case TokenKind::EndObject:
      case TokenKind::EndArray: --depth; break;
      case TokenKind::Fail: return fail(syntax_error());
      case TokenKind::End: return fail(error_at(t, "EOF while parsing a value"));
      default: break;
    }
  } while (depth > 0);
  return {};
}

Status Reader::finish() {
  const Token& t = peek();
  if (t.kind == TokenKind::Fail) return fail(syntax_error());
  if (t.kind != TokenKind::End) return fail(error_at(t, "trailing characters"));
  std::size_t i = t.end;
  while (i < text_.size() && is_json_space(text_[i])) ++i;
  if (i < text_.size()) {
    auto p = position_of(text_, i);
    return fail(Error{"trailing characters", p.line, p.column});
  }
  return {};
}

Error Reader::error_at(const Token& at, std::string message) const {
  auto p = position_of(text_, at.end == 0 ? 0 : at.end - 1);
  return Error{std::move(message), p.line, p.column};
}

Error Reader::syntax_error() const {
  auto p = position_of(text_, syntax_offset_);
  return Error{syntax_message_.empty() ? std::string("expected value") : syntax_message_, p.line, p.column};
}

Error Reader::invalid_type(const Token& t, std::string_view expected) const {
  if (t.kind == TokenKind::Fail) return syntax_error();
  if (t.kind == TokenKind::End) return error_at(t, "EOF while parsing a value");
  return error_at(t, "invalid type: " + describe(t) + ", expected " + std::string(expected));
}

namespace {
void append_double(std::string& out, double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, ec == std::errc{} ? static_cast<std::size_t>(p - buf) : 0);
  out += s;
  if (s.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}
}  // namespace

std::string Reader::describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::Null: return "null";
    case TokenKind::True: return "boolean `true`";
    case TokenKind::False: return "boolean `false`";
    case TokenKind::Int: return "integer `" + std::to_string(t.i) + "`";
    case TokenKind::Uint: return "integer `" + std::to_string(t.u) + "`";
    case TokenKind::Double: {
      std::string s = "floating point `";
      append_double(s, t.d);
      return s + "`";
    }
    case TokenKind::String: return "string \"" + std::string(t.text) + "\"";
    case TokenKind::BeginArray: return "sequence";
    case TokenKind::BeginObject: return "map";
    default: return "end of input";
  }
}

// ---------------------------------------------------------------- writer

Writer::Writer(Style style, std::size_t reserve) : style_(style) {
  out_.reserve(reserve);
  levels_.reserve(8);
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (l.has_items) out_ += ',';
  l.has_items = true;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}
void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}
void Writer::number(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_double(out_, v);
}
void Writer::string(std::string_view v) {
  before_value();
  escaped(v);
}
void Writer::escaped(std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 15];
    }
  }
  out_.append(v.data() + run, v.size() - run);
  out_ += '"';
}
void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({false, false});
}
void Writer::key(std::string_view k) {
  Level& l = levels_.back();
  if (l.has_items) out_ += ',';
  l.has_items = true;
  if (style_ == Style::Pretty) newline_indent();
  escaped(k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}
void Writer::end_object() {
  bool had = levels_.back().has_items;
  levels_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_ += '}';
}
void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, false});
}
void Writer::end_array() {
  bool had = levels_.back().has_items;
  levels_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_ += ']';
}

// ---------------------------------------------------------------- texts

std::string unknown_variant_message(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string s = "unknown variant `" + std::string(name) + "`, expected ";
  if (count == 0) return s + "nothing";
  if (count == 1) return s + "`" + std::string(names[0]) + "`";
  if (count == 2) return s + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  s += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += "`" + std::string(names[i]) + "`";
  }
  return s;
}

namespace detail {

std::string invalid_length(std::size_t position, std::string_view expecting, std::size_t count) {
  return "invalid length " + std::to_string(position) + ", expected " + std::string(expecting) + " with " +
         std::to_string(count) + (count == 1 ? " element" : " elements");
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

Error array_end_error(Reader& r) {
  const Token& t = r.peek();
  if (t.kind == TokenKind::Fail) return r.syntax_error();
  return r.error_at(t, "trailing characters");
}

Error enum_expected_value(Reader& r, const Token& at) {
  if (at.kind == TokenKind::Fail) return r.syntax_error();
  if (at.kind == TokenKind::End) return r.error_at(at, "EOF while parsing a value");
  return r.error_at(at, "expected value");
}

std::string unit_case_expecting(std::string_view enum_name, std::string_view case_name) {
  std::string s = "struct variant " + std::string(enum_name) + "::" + std::string(case_name);
  const std::size_t at = s.size() - case_name.size();
  if (at < s.size() && s[at] >= 'a' && s[at] <= 'z') s[at] = static_cast<char>(s[at] - 'a' + 'A');
  return s;
}

}  // namespace detail
}  // namespace slatewing::json
