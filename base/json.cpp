/*
 * Reads JSON as a stream of tokens and writes it back as text. The reading side is a state
 * machine: state_ says what may come next and open_ holds the closers of the containers still
 * open, and each step leaves both ready for the following call. The first syntax error is kept
 * with its offset and repeated from then on; offsets become line and column only when an Error is
 * built. The writing side keeps a similar stack of levels to place commas and indentation, and
 * relies on its caller to pair keys with values and begins with ends.
 */
#include "base/json.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace slatewing::json {

std::string Error::message() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- reader

namespace {

// Only the four bytes JSON allows. std::isspace would also take vertical tab and form feed, and
// depends on the locale.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the run of plain string bytes from `i` ends: the first quote,
// backslash, control character or non-ASCII byte, or the end of the text.
// Most string bytes are plain, so they are passed 16 at a time where the
// machine can.
std::size_t plain_run_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const char* s = text.data();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Whole blocks only, so the load never reads past the end; the last 15 bytes or fewer are left
  // to the loop below.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed: bytes from 0x80 on compare below 0x20 as well.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first special
    // byte: a mask of 0b1000 returns i + 3. A zero mask must not reach __builtin_ctz, whose result
    // is then undefined.
    if (const int m = _mm_movemask_epi8(special)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Must stop at the same bytes as the vector loop, or results would depend on where a block
    // happens to end.
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
  }
  return n;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A closer right after a comma (white space between) is a trailing comma.
bool after_comma(std::string_view text, std::size_t offset) {
  while (offset > 0 && is_json_space(text[offset - 1])) --offset;
  // For "[1, ]" and offset 4 the loop steps back over the space to offset 3, and the byte before
  // that is the comma.
  return offset > 0 && text[offset - 1] == ',';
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

// Out of range toward zero (reads as 0) rather than toward infinity.
bool underflows(const char* s, const char* end) {
  if (*s == '-') ++s;
  const char* e = std::find_if(s, end, [](char c) { return c == 'e' || c == 'E'; });
  // With no point in the number, dot equals e, as if the point stood after the last digit.
  const char* dot = std::find(s, e, '.');
  const char* lead = std::find_if(s, e, [](char c) { return c >= '1' && c <= '9'; });
  if (lead == e) return true;
  // Places the first nonzero digit relative to the point, so that the value is 0.ddd times ten to
  // this power: 12.3 gives 2, 0.001 gives -2.
  std::int64_t magnitude = lead < dot ? dot - lead : -(lead - dot - 1);
  if (e < end) {
    // An exponent too long for any integer saturates: the digits before it
    // (a text is at most a few MiB) can never make up for it.
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    std::int64_t exp = 0;
    const char* digits = e + 1;
    const bool negative = digits < end && *digits == '-';
    // from_chars takes no leading '+', so the sign is passed by hand and applied afterwards.
    if (digits < end && (*digits == '+' || *digits == '-')) ++digits;
    const auto r = std::from_chars(digits, end, exp);
    // On overflow from_chars leaves exp at 0, so the error code has to be tested as well as the
    // value.
    if (r.ec == std::errc::result_out_of_range || exp > kSaturated) exp = kSaturated;
    magnitude += negative ? -exp : exp;
  }
  // Only numbers outside the range of double are asked about, so the sign is enough: 1e-400 gives
  // 1 - 400 = -399 and underflows, 1e400 gives 401 and does not.
  return magnitude <= 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
  // Taking the minimum keeps the unsigned subtraction from wrapping should `at` lie past the end.
  if (text.size() - std::min(at, text.size()) < 4) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

char simple_escape(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

}  // namespace

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

// Compact text has no white space at all, so the first look is inline; pretty
// text has a line feed and a run of indenting spaces.
inline void Reader::skip_space() {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  std::size_t i = pos_;
  if (i >= n || !is_json_space(s[i])) return;
  do {
    // The byte at i is already known to be white space. Indentation then goes eight spaces at a
    // time, the rest byte by byte.
    ++i;
    while (i + 8 <= n && std::memcmp(s + i, "        ", 8) == 0) i += 8;
  } while (i < n && is_json_space(s[i]));
  pos_ = i;
}

// Records an error and makes the slot's token Fail. Once state_ is Failed, lex only repeats that
// token, so the first error is the one reported.
void Reader::fail_at(Slot& slot, std::size_t offset, std::string message) {
  state_ = State::Failed;
  syntax_offset_ = offset;
  syntax_message_ = std::move(message);
  slot.token = Token{};
  slot.token.kind = TokenKind::Fail;
  slot.token.end = offset;
}

// No value can start at `offset`.
void Reader::value_invalid(Slot& slot, std::size_t offset) {
  // The end must be tested first, since the next line reads the byte at `offset`.
  if (offset >= text_.size()) return fail_at(slot, offset, "EOF while parsing a value");
  // "[1,]" is reported as a trailing comma at column 4, while the bracket in "[{"a":]" has no
  // comma before it and gets the general message.
  if (text_[offset] == ']' && after_comma(text_, offset)) return fail_at(slot, offset, "trailing comma");
  fail_at(slot, offset, "expected value");
}

// Makes one token from the current state and sets the state for the next. For {"a":1} the brace
// leads to FirstInObject, the key to Colon, the colon is passed without a token of its own and 1
// leads to AfterValue. The closing brace empties open_, so the following call moves to Done and
// gives End.
void Reader::lex(Slot& slot) {
  // The two states every member passes through are tested first, each by a
  // branch of its own: one jump through a table for every token is an
  // indirect jump the processor mispredicts about half the time.
  if (state_ == State::Colon) {
    skip_space();
    if (pos_ >= text_.size()) return fail_at(slot, pos_, "EOF while parsing an object");
    if (text_[pos_] != ':') return fail_at(slot, pos_, "expected `:`");
    ++pos_;
    skip_space();
    return lex_value(slot);
  }
  if (state_ == State::AfterValue && !open_.empty()) {
    skip_space();
    const char closer = open_.back();
    const bool array = closer == ']';
    if (pos_ >= text_.size())
      return fail_at(slot, pos_, array ? "EOF while parsing a list" : "EOF while parsing an object");
    const char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      skip_space();
      if (!array) {
        // Key differs from FirstInObject in that a '}' is now an error, because a comma went
        // before it. Anything but a quote goes round once more to the Key case below for its
        // message.
        state_ = State::Key;
        if (pos_ < text_.size() && text_[pos_] == '"') return lex_string(slot, TokenKind::Key);
        return lex(slot);
      }
      // A ']' here is no value either: lex_value hands it to lex_number, which ends in
      // value_invalid and the trailing comma message.
      state_ = State::Value;
      return lex_value(slot);
    }
    if (c == closer) return close(slot, array ? TokenKind::EndArray : TokenKind::EndObject);
    return fail_at(slot, pos_, array ? "expected `,` or `]`" : "expected `,` or `}`");
  }
  switch (state_) {
    case State::Done:
      slot.token = Token{};
      slot.token.kind = TokenKind::End;
      slot.token.end = pos_;
      return;
    case State::Failed:
      slot.token = Token{};
      slot.token.kind = TokenKind::Fail;
      slot.token.end = syntax_offset_;
      return;
    case State::Top:
    case State::Value:
      skip_space();
      return lex_value(slot);
    case State::FirstInArray:
      skip_space();
      // Only straight after '[' may the closer stand where a value would.
      if (pos_ < text_.size() && text_[pos_] == ']') return close(slot, TokenKind::EndArray);
      return lex_value(slot);
    case State::FirstInObject:
    case State::Key:
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == '"') return lex_string(slot, TokenKind::Key);
      if (pos_ < text_.size() && text_[pos_] == '}' && state_ == State::FirstInObject)
        return close(slot, TokenKind::EndObject);
      if (pos_ >= text_.size()) return fail_at(slot, pos_, "EOF while parsing an object");
      // FirstInObject has already returned for a '}', so here the state is Key and a comma came
      // before.
      if (text_[pos_] == '}') return fail_at(slot, pos_, "trailing comma");
      return fail_at(slot, pos_, "key must be a string");
    case State::Colon:  // taken above
      return;
    case State::AfterValue:  // with nothing open (the rest is above): the top value is complete
      state_ = State::Done;
      return lex(slot);
  }
}

// Callers have skipped white space already, so the byte at pos_ decides the kind of value.
void Reader::lex_value(Slot& slot) {
  if (pos_ >= text_.size()) return value_invalid(slot, pos_);
  switch (text_[pos_]) {
    case '{': return open(slot, TokenKind::BeginObject, '}');
    case '[': return open(slot, TokenKind::BeginArray, ']');
    case '"': return lex_string(slot, TokenKind::String);
    case 'n': return lex_literal(slot, "null", TokenKind::Null);
    case 't': return lex_literal(slot, "true", TokenKind::True);
    case 'f': return lex_literal(slot, "false", TokenKind::False);
    // Takes every other byte, number or not; lex_number's first checks send the wrong ones to
    // value_invalid.
    default: return lex_number(slot);
  }
}

void Reader::open(Slot& slot, TokenKind kind, char closer) {
  ++pos_;
  // Tested before the push, so open_ never holds more than max_depth_ closers: with a limit of 2,
  // "[[[" fails at the third bracket.
  if (open_.size() >= max_depth_) return fail_at(slot, pos_, "recursion limit exceeded");
  open_.push_back(closer);
  state_ = kind == TokenKind::BeginArray ? State::FirstInArray : State::FirstInObject;
  slot.token = Token{};
  slot.token.kind = kind;
  slot.token.end = pos_;
}

// The caller has matched the closer against the innermost container, so open_ is not empty. A
// closed container is itself a finished value of the one around it, hence AfterValue.
void Reader::close(Slot& slot, TokenKind kind) {
  ++pos_;
  open_.pop_back();
  state_ = State::AfterValue;
  slot.token = Token{};
  slot.token.kind = kind;
  slot.token.end = pos_;
}

void Reader::lex_literal(Slot& slot, std::string_view word, TokenKind kind) {
  for (char c : word) {
    // Fails at the first byte that differs: "nul" is an early end of text, "nulx" an expected
    // value at the x.
    if (pos_ >= text_.size() || text_[pos_] != c) return value_invalid(slot, pos_);
    ++pos_;
  }
  state_ = State::AfterValue;
  slot.token = Token{};
  slot.token.kind = kind;
  slot.token.end = pos_;
}

// Walks the JSON number grammar by hand first, because from_chars is looser about some forms, such
// as leading zeros. The conversion then sees exactly the bytes from start to pos_.
void Reader::lex_number(Slot& slot) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  auto digits = [&] {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  };
  if (text_[pos_] == '-') ++pos_;
  // A leading zero stands alone: "01" gives the token 0, and the 1 is left for the next step to
  // refuse.
  if (pos_ < n && text_[pos_] == '0') {
    ++pos_;
  } else if (pos_ < n && is_digit(text_[pos_])) {
    digits();
  } else {
    return value_invalid(slot, pos_);  // right after a lone '-', where a digit belongs
  }
  bool integral = true;
  if (pos_ < n && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= n) return fail_at(slot, pos_, "EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at(slot, pos_, "invalid number");
    digits();
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_at(slot, pos_, "EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at(slot, pos_, "invalid number");
    digits();
  }

  // from_chars rounds correctly, so every written float reads back the same.
  const char* s = text_.data() + start;
  const char* e = text_.data() + pos_;
  slot.token = Token{};
  slot.token.end = pos_;
  // Set before the conversion; a fail_at further down replaces it with Failed.
  state_ = State::AfterValue;
  // An integer that does not fit 64 bits drops out of this block and is read as a Double:
  // 18446744073709551616, one past the unsigned range, takes that way.
  if (integral) {
    if (*s == '-') {
      std::int64_t v = 0;
      if (auto r = std::from_chars(s, e, v); r.ec == std::errc{} && r.ptr == e) {
        slot.token.kind = v < 0 ? TokenKind::Int : TokenKind::Uint;  // "-0" is 0
        slot.token.i = v;
        slot.token.u = static_cast<std::uint64_t>(v < 0 ? 0 : v);
        return;
      }
    } else {
      std::uint64_t v = 0;
      if (auto r = std::from_chars(s, e, v); r.ec == std::errc{} && r.ptr == e) {
        slot.token.kind = TokenKind::Uint;
        slot.token.u = v;
        return;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(s, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars gives the same error for too large and too small. 1e400 is refused at its first
    // byte; 1e-400 becomes 0 and keeps its sign.
    if (!underflows(s, e)) return fail_at(slot, start, "number out of range");
    d = *s == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != e) {
    return fail_at(slot, pos_, "invalid number");
  }
  slot.token.kind = TokenKind::Double;
  slot.token.d = d;
}

// Copies nothing until the first escape. From then on `out` is put together from runs: the raw
// bytes from `run` up to an escape, then the decoded character. In "ab\ncd" that is ab, a line
// feed and, at the closing quote, cd.
void Reader::lex_string(Slot& slot, TokenKind kind) {
  const std::size_t n = text_.size();
  const std::size_t start = ++pos_;  // after the opening quote
  std::string& out = slot.unescaped;
  bool escaped = false;
  std::size_t run = start;  // start of the bytes not yet copied to `out`
  for (;;) {
    pos_ = plain_run_end(text_, pos_);
    if (pos_ >= n) return fail_at(slot, pos_, "EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') break;
    if (c < 0x20) return fail_at(slot, pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t at = pos_;
      // Only checks the sequence and moves past it. Its bytes stay in the current run and are
      // copied with it, if at all.
      if (!utf8::next(text_, at)) return fail_at(slot, pos_, "invalid unicode code point");
      pos_ = at;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    // An escape: from here on the string is built in `out`, which never needs
    // more room than the rest of the raw string.
    if (!escaped) {
      escaped = true;
      // Looks ahead for the closing quote, passing each backslash together with the byte after it,
      // so an escaped quote does not stop the scan. A text ending in a backslash takes `end` one
      // past n, hence the min below.
      std::size_t end = pos_;
      while (end < n && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
      out.clear();
      out.reserve(std::min(end, n) - start);
    }
    out.append(text_.data() + run, pos_ - run);
    const std::size_t escape_at = pos_;
    if (pos_ + 1 >= n) return fail_at(slot, escape_at, "invalid escape");
    const char e = text_[pos_ + 1];
    if (const char plain = simple_escape(e)) {
      out += plain;
      pos_ += 2;
    } else if (e == 'u') {
      long cp = hex4(text_, pos_ + 2);
      if (cp < 0) return fail_at(slot, escape_at, "invalid escape");
      // Six bytes: the backslash, the u and four digits.
      pos_ += 6;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
          return fail_at(slot, escape_at, "lone leading surrogate in hex escape");
        const long low = hex4(text_, pos_ + 2);
        if (low < 0) return fail_at(slot, escape_at, "invalid escape");
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(slot, escape_at, "lone leading surrogate in hex escape");
        cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
        pos_ += 6;
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail_at(slot, escape_at, "lone leading surrogate in hex escape");
      }
      utf8::append(out, static_cast<char32_t>(cp));
    } else {
      return fail_at(slot, escape_at, "invalid escape");
    }
    // The next run starts after the escape, so the escape's own bytes are never copied.
    run = pos_;
  }
  std::string_view text;
  if (escaped) {
    out.append(text_.data() + run, pos_ - run);
    // The token views slot.unescaped here, so its text lasts only until that string is changed.
    text = out;
  } else {
    // Without escapes the token views the input itself, which must stay alive as long as the text
    // is used.
    text = text_.substr(start, pos_ - start);
  }
  ++pos_;  // the closing quote
  // A key must be followed by a colon; a string value is complete.
  state_ = kind == TokenKind::Key ? State::Colon : State::AfterValue;
  slot.token = Token{};
  slot.token.kind = kind;
  slot.token.end = pos_;
  slot.token.text = text;
}

// Passes one whole value by counting containers instead of recursing, so deep nesting costs no
// stack. For [1,[2]] the depth after each token is 1, 1, 2, 2, 1, 0. A scalar leaves it at 0 and
// ends the loop at once. Call it only where a value is due.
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
  // End is given without looking past the top value, so the rest of the text is checked here. For
  // "1 x" the scan goes from 1 to 2 and reports column 3.
  std::size_t i = t.end;
  while (i < text_.size() && is_json_space(text_[i])) ++i;
  if (i < text_.size()) {
    auto p = position_of(text_, i);
    return fail(Error{"trailing characters", p.line, p.column});
  }
  return {};
}

Error Reader::error_at(const Token& at, std::string message) const {
  // A token's end is one past its last byte, so the error points at that last byte: 12 at the
  // start of a text is reported at column 2. The test keeps 0 from wrapping.
  auto p = position_of(text_, at.end == 0 ? 0 : at.end - 1);
  return Error{std::move(message), p.line, p.column};
}

Error Reader::syntax_error() const {
  auto p = position_of(text_, syntax_offset_);
  return Error{syntax_message_.empty() ? std::string("expected value") : syntax_message_, p.line, p.column};
}

Error Reader::invalid_type(const Token& t, std::string_view expected) const {
  // Fail and End carry no type to complain about, so the syntax error or the early end is reported
  // instead.
  if (t.kind == TokenKind::Fail) return syntax_error();
  if (t.kind == TokenKind::End) return error_at(t, "EOF while parsing a value");
  return error_at(t, "invalid type: " + describe(t) + ", expected " + std::string(expected));
}

namespace {
void append_double(std::string& out, double v) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, ec == std::errc{} ? static_cast<std::size_t>(p - buf) : 0);
  out += s;
  // A whole number gets ".0" so that it is read back as a Double, not an integer: 3 becomes 3.0,
  // while 0.5 and 1e+300 stay. The n is there for "nan" and "inf".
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

// Indents by the number of open levels, so the end methods must pop theirs first to line the
// closer up with its parent.
void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// Every value method calls this once before writing. After a key there is nothing to add, since
// key() wrote the comma and indentation; at the top level there is nothing to separate. That
// leaves array elements, where all but the first need a comma.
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
  // Enough for any 64-bit integer, whose longest form has 20 characters, so ec needs no test.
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
  // JSON has no NaN or infinity. null() calls before_value itself, so this must come first or an
  // array would get two commas.
  if (!std::isfinite(v)) return null();
  before_value();
  append_double(out_, v);
}
void Writer::string(std::string_view v) {
  before_value();
  escaped(v);
}
// Copies unescaped runs whole and breaks them only at a quote, a backslash or a control character.
// Bytes from 0x80 on pass through unchanged, so UTF-8 text stays as it is.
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
// Needs an open object and must be followed by exactly one value, whose before_value clears
// after_key_.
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
  // Read before the pop removes it. An empty container has no line of its own to close, so Pretty
  // still writes {} for it.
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
  // Returns before `names` is read, so it may be null when the count is 0.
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
  // Peeks, so the token stays in the reader. A broken token is reported as its syntax error, any
  // other as one element too many.
  const Token& t = r.peek();
  if (t.kind == TokenKind::Fail) return r.syntax_error();
  return r.error_at(t, "trailing characters");
}

// Takes a token already read, and lets a syntax error or an early end go before the general
// message.
Error enum_expected_value(Reader& r, const Token& at) {
  if (at.kind == TokenKind::Fail) return r.syntax_error();
  if (at.kind == TokenKind::End) return r.error_at(at, "EOF while parsing a value");
  return r.error_at(at, "expected value");
}

std::string unit_case_expecting(std::string_view enum_name, std::string_view case_name) {
  std::string s = "struct variant " + std::string(enum_name) + "::" + std::string(case_name);
  // Index of the first letter of the case name, raised if it is a lower-case ASCII letter:
  // "Action" and "off" give "struct variant Action::Off". With an empty case name it equals the
  // size, which the next line tests before indexing.
  const std::size_t at = s.size() - case_name.size();
  if (at < s.size() && s[at] >= 'a' && s[at] <= 'z') s[at] = static_cast<char>(s[at] - 'a' + 'A');
  return s;
}

}  // namespace detail
}  // namespace slatewing::json
