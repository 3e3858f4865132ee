#pragma once
// Strict JSON records.
//
// A record is described once, as a list of fields (key, member, how it is
// read and written, what happens when it is missing); that one description
// reads the object form, reads the positional array form and writes the
// record. Enumerations are described as their cases, either plain names or
// tagged objects. Reading never throws and never crashes on bad input: the
// first error comes back as a value with its line and column.
//
// The reader pulls tokens from the text as the record layer asks for them;
// nothing is tokenised ahead, so memory does not grow with the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace slatewing::json {

// ---------------------------------------------------------------- errors

struct Error {
  std::string reason;      // e.g. "missing field `quickKeys`"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based byte column
  // "missing field `quickKeys` at line 3 column 7"
  std::string message() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = slatewing::Result<T, Error>;
using Status = slatewing::Status<Error>;

// ---------------------------------------------------------------- reader

enum class TokenKind : std::uint8_t {
  Null, False, True,
  Int,     // negative integer (int64)
  Uint,    // non-negative integer (uint64)
  Double,  // a number with fraction or exponent, or too large for 64 bits
  String, Key,
  BeginObject, EndObject, BeginArray, EndArray,
  End,     // the whole value has been read
  Fail,    // malformed JSON from here on (see Reader::syntax_error)
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::size_t end = 0;  // byte offset just after the token
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;  // unescaped String/Key; valid as long as the token (see Reader)
};

// Pull reader over one JSON text. Each token is read from the text when it
// is asked for, so reading keeps no more than two tokens: skipping a value
// stores nothing, and a string holds its own bytes only when it has escapes
// (otherwise its text is a view into the input). Arrays and objects may nest
// `max_depth` levels; one more is the syntax error "recursion limit exceeded".
// The text must outlive the reader.
//
// A token returned by peek(), next() or last() stays valid while the reader
// reads one more token; reading a second one reuses its place.
class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit Reader(std::string_view text, std::size_t max_depth = kMaxDepth);
  template <class S>
    requires std::is_same_v<S, std::string>
  Reader(S&&, std::size_t = kMaxDepth) = delete;  // a temporary text would die first
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Token& peek() {
    if (!ahead_) {
      lex(slots_[current_ ^ 1]);
      ahead_ = true;
    }
    return slots_[current_ ^ 1].token;
  }
  const Token& next() {
    if (!ahead_) lex(slots_[current_ ^ 1]);
    ahead_ = false;
    current_ ^= 1;
    return slots_[current_].token;
  }
  // The token most recently taken by next().
  const Token& last() const { return slots_[current_].token; }

  // Reads and drops one complete value of any kind.
  Status skip_value();
  // After the top value: only white space may follow.
  Status finish();

  // An error positioned at the end of `at` (or where reading stopped).
  Error error_at(const Token& at, std::string message) const;
  // The syntax error behind a Fail token.
  Error syntax_error() const;
  // "invalid type: <what t is>, expected <expected>"; turns a Fail token
  // into its syntax error instead.
  Error invalid_type(const Token& t, std::string_view expected) const;

  // serde-style description of an unexpected value: "null", "boolean `true`",
  // "integer `5`", "floating point `6.0`", "string \"x\"", "sequence", "map".
  static std::string describe(const Token& t);

  std::string_view text() const { return text_; }

 private:
  // Where the next token may start, and what it may be.
  enum class State : std::uint8_t {
    Top,            // the one value of the text
    Value,          // after ':' or an array's ','
    FirstInArray,   // after '[': a value or ']'
    FirstInObject,  // after '{': a key or '}'
    Key,            // after an object's ','
    Colon,          // after a key
    AfterValue,     // ',' or the closer, or the end of the top value
    Done,
    Failed,
  };
  struct Slot {
    Token token;
    std::string unescaped;  // the token's text when the string had escapes
  };

  void lex(Slot& slot);
  void lex_value(Slot& slot);
  void lex_string(Slot& slot, TokenKind kind);
  void lex_number(Slot& slot);
  void lex_literal(Slot& slot, std::string_view word, TokenKind kind);
  void open(Slot& slot, TokenKind kind, char closer);
  void close(Slot& slot, TokenKind kind);
  void fail_at(Slot& slot, std::size_t offset, std::string message);
  void value_invalid(Slot& slot, std::size_t offset);
  void skip_space();

  std::string_view text_;
  std::size_t pos_ = 0;  // next byte to read
  std::size_t max_depth_;
  State state_ = State::Top;
  std::string open_;  // the closer of every open level, innermost last
  Slot slots_[2];
  std::uint8_t current_ = 0;  // slot of last(); the other one holds a peeked token
  bool ahead_ = false;
  std::string syntax_message_;
  std::size_t syntax_offset_ = 0;
};

// ---------------------------------------------------------------- writer

enum class Style { Compact, Pretty };

// Compact: no white space at all. Pretty: two spaces per level, ": " between
// key and value, one member or element per line, "[]"/"{}" when empty, no
// line feed after the last brace.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact, std::size_t reserve = 128);

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);  // shortest round-trip form; whole values keep ".0"; NaN/inf as null
  void string(std::string_view v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& view() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void escaped(std::string_view v);
  struct Level {
    bool array;
    bool has_items;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// ---------------------------------------------------------------- codecs
//
// A codec for a value type V is any object with
//   Status read(Reader&, V&) const;
//   void write(Writer&, const V&) const;
// The codec of a type is found by `codec_of<T>()`: a user type provides it
// through an ADL function `json_codec(json::type<T>)` returning its
// description; the built-in types below need nothing.

template <class T>
struct type {};

namespace detail {
template <class T>
concept HasAdlCodec = requires { json_codec(type<T>{}); };
}  // namespace detail

template <class T>
struct Builtin;  // defined below for the scalar, text, list and optional types

template <class T>
constexpr auto codec_of() {
  if constexpr (detail::HasAdlCodec<T>) {
    return json_codec(type<T>{});
  } else {
    return Builtin<T>{};
  }
}

// Error texts that readers outside this file may want too.
std::string unknown_variant_message(std::string_view name, const std::string_view* names, std::size_t count);

// Integers of a given width: "invalid value: integer `70000`, expected u16".
template <class Int>
struct IntegerCodec {
  const char* name;
  Status read(Reader& r, Int& out) const {
    const Token& t = r.next();
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    if (t.kind == TokenKind::Uint) {
      if (t.u > static_cast<std::uint64_t>(hi))
        return fail(r.error_at(t, "invalid value: " + Reader::describe(t) + ", expected " + name));
      out = static_cast<Int>(t.u);
      return {};
    }
    if (t.kind == TokenKind::Int) {
      if constexpr (std::is_signed_v<Int>) {
        if (t.i >= static_cast<std::int64_t>(lo)) {
          out = static_cast<Int>(t.i);
          return {};
        }
      }
      return fail(r.error_at(t, "invalid value: " + Reader::describe(t) + ", expected " + name));
    }
    return fail(r.invalid_type(t, name));
  }
  void write(Writer& w, const Int& v) const {
    if constexpr (std::is_signed_v<Int>) w.integer(v);
    else w.unsigned_integer(v);
  }
};

template <> struct Builtin<std::uint8_t> : IntegerCodec<std::uint8_t> { constexpr Builtin() : IntegerCodec{"u8"} {} };
template <> struct Builtin<std::uint16_t> : IntegerCodec<std::uint16_t> { constexpr Builtin() : IntegerCodec{"u16"} {} };
template <> struct Builtin<std::uint32_t> : IntegerCodec<std::uint32_t> { constexpr Builtin() : IntegerCodec{"u32"} {} };
template <> struct Builtin<std::uint64_t> : IntegerCodec<std::uint64_t> { constexpr Builtin() : IntegerCodec{"u64"} {} };
template <> struct Builtin<std::int32_t> : IntegerCodec<std::int32_t> { constexpr Builtin() : IntegerCodec{"i32"} {} };
template <> struct Builtin<std::int64_t> : IntegerCodec<std::int64_t> { constexpr Builtin() : IntegerCodec{"i64"} {} };

template <>
struct Builtin<bool> {
  Status read(Reader& r, bool& out) const {
    const Token& t = r.next();
    if (t.kind == TokenKind::True || t.kind == TokenKind::False) {
      out = t.kind == TokenKind::True;
      return {};
    }
    return fail(r.invalid_type(t, "a boolean"));
  }
  void write(Writer& w, const bool& v) const { w.boolean(v); }
};

template <>
struct Builtin<double> {
  Status read(Reader& r, double& out) const {
    const Token& t = r.next();
    switch (t.kind) {
      case TokenKind::Double: out = t.d; return {};
      case TokenKind::Uint: out = static_cast<double>(t.u); return {};
      case TokenKind::Int: out = static_cast<double>(t.i); return {};
      default: return fail(r.invalid_type(t, "f64"));
    }
  }
  void write(Writer& w, const double& v) const { w.number(v); }
};

template <>
struct Builtin<std::string> {
  Status read(Reader& r, std::string& out) const {
    const Token& t = r.next();
    if (t.kind != TokenKind::String) return fail(r.invalid_type(t, "a string"));
    out.assign(t.text);
    return {};
  }
  void write(Writer& w, const std::string& v) const { w.string(v); }
};

// A list read element by element with the element's codec.
template <class U, class C>
struct ListCodec {
  C element;
  Status read(Reader& r, std::vector<U>& out) const {
    const Token& t = r.next();
    if (t.kind != TokenKind::BeginArray) return fail(r.invalid_type(t, "a sequence"));
    out.clear();
    while (r.peek().kind != TokenKind::EndArray) {
      if (r.peek().kind == TokenKind::Fail) return fail(r.syntax_error());
      // Read in place; on an error the list is left part-filled.
      if (auto s = element.read(r, out.emplace_back()); !s) return s;
    }
    r.next();
    return {};
  }
  void write(Writer& w, const std::vector<U>& v) const {
    w.begin_array();
    for (const auto& item : v) element.write(w, item);
    w.end_array();
  }
};

template <class U, class C>
constexpr ListCodec<U, C> list_of(C element) { return {element}; }

template <class U>
struct Builtin<std::vector<U>> : ListCodec<U, decltype(codec_of<U>())> {
  constexpr Builtin() : ListCodec<U, decltype(codec_of<U>())>{codec_of<U>()} {}
};

// null reads as absent; absent writes null (a field may leave it out instead).
template <class U, class C>
struct OptionalCodec {
  C inner;
  Status read(Reader& r, std::optional<U>& out) const {
    if (r.peek().kind == TokenKind::Null) {
      r.next();
      out.reset();
      return {};
    }
    U value{};
    if (auto s = inner.read(r, value); !s) return s;
    out = std::move(value);
    return {};
  }
  void write(Writer& w, const std::optional<U>& v) const {
    if (v) inner.write(w, *v);
    else w.null();
  }
};

template <class U, class C>
constexpr OptionalCodec<U, C> optional_of(C inner) { return {inner}; }

template <class U>
struct Builtin<std::optional<U>> : OptionalCodec<U, decltype(codec_of<U>())> {
  constexpr Builtin() : OptionalCodec<U, decltype(codec_of<U>())>{codec_of<U>()} {}
};

// ---------------------------------------------------------------- records

enum class Missing : std::uint8_t {
  Error,    // required: "missing field" / "invalid length"
  Default,  // takes the value of the record's default instance
};

struct UseDefaultCodec {};

namespace detail {
// `k` equals the NUL-terminated `name`: compared byte by byte, so most keys
// differ at their first byte and no length is counted first. A NUL inside
// `k` never matches.
inline bool same_key(std::string_view k, const char* name) {
  std::size_t i = 0;
  for (; i < k.size(); ++i) {
    if (name[i] == '\0' || name[i] != k[i]) return false;
  }
  return name[i] == '\0';
}
}  // namespace detail

template <class T, class M, class C = UseDefaultCodec>
struct Field {
  using Record = T;
  using Member = M;
  const char* key;
  M T::*member;
  C codec{};
  Missing missing_in_object = Missing::Error;
  Missing missing_in_array = Missing::Error;
  bool omit_absent = false;             // writer leaves out an empty optional
  bool (*omit_if)(const M&) = nullptr;  // writer leaves the member out when true
  std::array<const char*, 2> aliases{};  // further keys read for this field

  // Missing from an object or from the end of an array: take the default.
  constexpr Field or_default() const {
    Field f = *this;
    f.missing_in_object = f.missing_in_array = Missing::Default;
    return f;
  }
  // Missing from an object: default (absent for an optional); the array form
  // still needs the element (null stands for none).
  constexpr Field default_in_object() const {
    Field f = *this;
    f.missing_in_object = Missing::Default;
    return f;
  }
  // Writer: an empty optional is left out instead of written as null.
  constexpr Field omit_when_absent() const {
    Field f = *this;
    f.omit_absent = true;
    return f;
  }
  constexpr Field omit_when(bool (*pred)(const M&)) const {
    Field f = *this;
    f.omit_if = pred;
    return f;
  }
  constexpr Field also_key(const char* alias) const {
    Field f = *this;
    f.aliases[f.aliases[0] ? 1 : 0] = alias;
    return f;
  }
  // The same field read and written by another codec.
  template <class C2>
  constexpr Field<T, M, C2> with(C2 c) const {
    return {key, member, c, missing_in_object, missing_in_array, omit_absent, omit_if, aliases};
  }

  constexpr auto get_codec() const {
    if constexpr (std::is_same_v<C, UseDefaultCodec>) return codec_of<M>();
    else return codec;
  }
  bool matches(std::string_view k) const {
    if (detail::same_key(k, key)) return true;
    for (const char* a : aliases)
      if (a && detail::same_key(k, a)) return true;
    return false;
  }
};

template <class T, class M>
constexpr Field<T, M> field(const char* key, M T::*member) {
  return {key, member};
}

namespace detail {
std::string invalid_length(std::size_t position, std::string_view expecting, std::size_t count);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
Error array_end_error(Reader& r);  // the element after the last field
}  // namespace detail

template <class T, class... F>
struct RecordCodec {
  static_assert(sizeof...(F) <= 64, "a record holds at most 64 fields");
  const char* expecting;  // "struct QuickKeyAction"
  std::tuple<F...> fields;
  T (*make_default)() = nullptr;  // default instance for Missing::Default fields (else T{})
  const T& (*shared_default)() = nullptr;  // the same, made once and shared

  // The record's absent fields are filled from `fn()` (e.g. the default workspace).
  constexpr RecordCodec defaults_from(T (*fn)()) const {
    RecordCodec r = *this;
    r.make_default = fn;
    return r;
  }
  // The same from one instance that `fn()` gives every time (see shared_value):
  // a missing field then costs a copy of that member, not a whole record.
  constexpr RecordCodec defaults_from(const T& (*fn)()) const {
    RecordCodec r = *this;
    r.shared_default = fn;
    return r;
  }

  Status read(Reader& r, T& out) const {
    const Token& t = r.peek();
    if (t.kind == TokenKind::BeginObject) return read_object(r, out);
    if (t.kind == TokenKind::BeginArray) return read_array(r, out);
    return fail(r.invalid_type(r.next(), expecting));
  }

  void write(Writer& w, const T& v) const {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, f, v), ...); }, fields);
    w.end_object();
  }

 private:
  template <class Fd>
  static void write_field(Writer& w, const Fd& f, const T& v) {
    const auto& m = v.*(f.member);
    if (f.omit_if && f.omit_if(m)) return;
    if constexpr (requires { m.has_value(); }) {
      if (f.omit_absent && !m.has_value()) return;
    }
    w.key(f.key);
    f.get_codec().write(w, m);
  }

  struct Defaults {
    const RecordCodec* self;
    std::optional<T> value;
    T& get() {
      if (!value) value.emplace(self->make_default ? self->make_default() : T{});
      return *value;
    }
  };

  template <class Fd>
  static void take_default(const Fd& f, T& out, Defaults& defs) {
    if (defs.self->shared_default) out.*(f.member) = defs.self->shared_default().*(f.member);
    else out.*(f.member) = std::move(defs.get().*(f.member));
  }

  Status read_object(Reader& r, T& out) const {
    r.next();  // {
    std::uint64_t seen = 0;
    // Writers put the keys in declaration order, so the field after the last
    // one read is tried first; keys are distinct within a record, so which
    // field a key belongs to does not depend on the order they are tried in.
    std::size_t expected = 0;
    for (;;) {
      const Token& k = r.next();
      if (k.kind == TokenKind::EndObject) break;
      if (k.kind == TokenKind::Fail) return fail(r.syntax_error());
      Status status;
      bool known = false;
      auto try_field = [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        const auto& f = std::get<I>(fields);
        if (!f.matches(k.text)) return false;
        known = true;
        expected = I + 1;
        const std::uint64_t bit = std::uint64_t{1} << I;
        if (seen & bit) status = fail(r.error_at(k, detail::duplicate_field(f.key)));
        else {
          seen |= bit;
          if (auto s = f.get_codec().read(r, out.*(f.member)); !s) status = std::move(s);
        }
        return true;
      };
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == expected && try_field(std::integral_constant<std::size_t, I>{})) || ...);
        if (!known) (try_field(std::integral_constant<std::size_t, I>{}) || ...);
      }(std::index_sequence_for<F...>{});
      if (!known) {
        if (auto s = r.skip_value(); !s) status = std::move(s);
      }
      if (!status) return status;
    }
    const Token& close = r.last();
    Defaults defs{this, std::nullopt};
    Status status;
    std::size_t index = 0;
    auto fill = [&](const auto& f) {
      if (status && !((seen >> index) & 1u)) {
        if (f.missing_in_object == Missing::Default) take_default(f, out, defs);
        else status = fail(r.error_at(close, detail::missing_field(f.key)));
      }
      ++index;
    };
    std::apply([&](const auto&... f) { (fill(f), ...); }, fields);
    return status;
  }

  Status read_array(Reader& r, T& out) const {
    r.next();  // [
    Defaults defs{this, std::nullopt};
    Status status;
    bool ended = false;
    std::size_t index = 0;
    auto one = [&](const auto& f) {
      if (!status) return;
      if (!ended) {
        const Token& p = r.peek();
        if (p.kind == TokenKind::Fail) {
          status = fail(r.syntax_error());
          return;
        }
        if (p.kind == TokenKind::EndArray) ended = true;
      }
      if (ended) {
        if (f.missing_in_array == Missing::Default) take_default(f, out, defs);
        else status = fail(r.error_at(r.peek(), detail::invalid_length(index, expecting, sizeof...(F))));
      } else if (auto s = f.get_codec().read(r, out.*(f.member)); !s) {
        status = std::move(s);
      }
      ++index;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
    if (!status) return status;
    if (r.peek().kind != TokenKind::EndArray) return fail(detail::array_end_error(r));
    r.next();
    return {};
  }
};

// One instance of what `Make()` returns, made on first use and shared
// (thread-safe); for defaults_from when the defaults are costly to make.
template <auto Make>
const std::remove_cvref_t<decltype(Make())>& shared_value() {
  static const std::remove_cvref_t<decltype(Make())> value = Make();
  return value;
}

template <class T, class... F>
constexpr RecordCodec<T, F...> record(const char* expecting, F... fields) {
  static_assert((std::is_same_v<typename F::Record, T> && ...), "fields of another record");
  return {expecting, std::tuple<F...>{fields...}};
}

// ---------------------------------------------------------------- enumerations

// A C++ enum whose values 0..N-1 are the names, read as "name" or {"name": null}
// and written as "name".
template <class E, std::size_t N>
struct NamesCodec {
  std::array<std::string_view, N> names;

  Status read(Reader& r, E& out) const;
  void write(Writer& w, const E& v) const {
    auto i = static_cast<std::size_t>(v);
    w.string(i < N ? names[i] : std::string_view{});
  }
};

template <class E, class... S>
constexpr NamesCodec<E, sizeof...(S)> names(S... s) {
  return {{std::string_view(s)...}};
}

// Tagged enumerations held as a std::variant; case I is alternative I.
enum class EnumStyle : std::uint8_t {
  // A case without data is the bare name (or {"name": null}); a case with
  // data is {"name": data}; a bare name of a data case is an error.
  External,
  // Every case is {"name": {fields}}; a case without data has an object of
  // no fields ({} or []); a bare name is always an error.
  Object,
};

template <class Alt = void>
struct UnitCase {
  const char* name;
};
constexpr UnitCase<> unit_case(const char* name) { return {name}; }

template <class Alt, class M, class C>
struct NewtypeCase {
  const char* name;
  M Alt::*member;
  C codec;
};
template <class Alt, class M>
constexpr auto newtype_case(const char* name, M Alt::*member) {
  return NewtypeCase<Alt, M, decltype(codec_of<M>())>{name, member, codec_of<M>()};
}

template <class Alt, class R>
struct StructCase {
  const char* name;
  R record;
};
template <class Alt, class... F>
constexpr auto struct_case(const char* name, RecordCodec<Alt, F...> rec) {
  return StructCase<Alt, RecordCodec<Alt, F...>>{name, rec};
}

namespace detail {
Error enum_expected_value(Reader& r, const Token& at);
std::string unit_case_expecting(std::string_view enum_name, std::string_view case_name);
template <class C>
struct IsUnit : std::false_type {};
template <class A>
struct IsUnit<UnitCase<A>> : std::true_type {};
template <class C>
struct IsNewtype : std::false_type {};
template <class A, class M, class Cc>
struct IsNewtype<NewtypeCase<A, M, Cc>> : std::true_type {};
}  // namespace detail

template <class V, class... Cases>
struct VariantCodec {
  static_assert(std::variant_size_v<V> == sizeof...(Cases), "one case per alternative");
  const char* enum_name;  // "PencilProAction"
  EnumStyle style;
  std::tuple<Cases...> cases;

  Status read(Reader& r, V& out) const {
    const Token& t = r.next();
    if (t.kind == TokenKind::String) {
      std::size_t idx = find(t.text);
      if (idx == npos) return fail(unknown(r, t));
      Status status;
      visit_case(idx, [&](auto I, const auto& c) {
        using Case = std::remove_cvref_t<decltype(c)>;
        if constexpr (detail::IsUnit<Case>::value) {
          if (style == EnumStyle::External) out.template emplace<I>();
          else status = fail(r.error_at(t, "invalid type: unit variant, expected struct variant"));
        } else if constexpr (detail::IsNewtype<Case>::value) {
          status = fail(r.error_at(t, "invalid type: unit variant, expected newtype variant"));
        } else {
          status = fail(r.error_at(t, "invalid type: unit variant, expected struct variant"));
        }
      });
      return status;
    }
    if (t.kind == TokenKind::BeginObject) {
      const Token& k = r.next();
      if (k.kind == TokenKind::Fail) return fail(r.syntax_error());
      if (k.kind != TokenKind::Key) return fail(detail::enum_expected_value(r, k));
      std::size_t idx = find(k.text);
      if (idx == npos) return fail(unknown(r, k));
      Status status;
      visit_case(idx, [&](auto I, const auto& c) {
        using Case = std::remove_cvref_t<decltype(c)>;
        if constexpr (detail::IsUnit<Case>::value) {
          out.template emplace<I>();
          if (style == EnumStyle::External) {
            const Token& v = r.next();
            if (v.kind != TokenKind::Null) status = fail(r.invalid_type(v, "unit"));
          } else {
            auto empty = RecordCodec<std::monostate>{nullptr, {}};
            std::string expecting = detail::unit_case_expecting(enum_name, c.name);
            empty.expecting = expecting.c_str();
            std::monostate none;
            status = empty.read(r, none);
          }
        } else if constexpr (detail::IsNewtype<Case>::value) {
          auto& alt = out.template emplace<I>();
          status = c.codec.read(r, alt.*(c.member));
        } else {
          auto& alt = out.template emplace<I>();
          status = c.record.read(r, alt);
        }
      });
      if (!status) return status;
      const Token& close = r.next();
      if (close.kind == TokenKind::EndObject) return {};
      if (close.kind == TokenKind::Fail) return fail(r.syntax_error());
      return fail(detail::enum_expected_value(r, close));
    }
    if (t.kind == TokenKind::Fail) return fail(r.syntax_error());
    if (style == EnumStyle::External) return fail(detail::enum_expected_value(r, t));
    return fail(r.invalid_type(t, std::string("enum ") + enum_name));
  }

  void write(Writer& w, const V& v) const {
    visit_case(v.index(), [&](auto I, const auto& c) {
      using Case = std::remove_cvref_t<decltype(c)>;
      if constexpr (detail::IsUnit<Case>::value) {
        if (style == EnumStyle::External) {
          w.string(c.name);
        } else {
          w.begin_object();
          w.key(c.name);
          w.begin_object();
          w.end_object();
          w.end_object();
        }
      } else if constexpr (detail::IsNewtype<Case>::value) {
        w.begin_object();
        w.key(c.name);
        c.codec.write(w, std::get<I>(v).*(c.member));
        w.end_object();
      } else {
        w.begin_object();
        w.key(c.name);
        c.record.write(w, std::get<I>(v));
        w.end_object();
      }
    });
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t find(std::string_view name) const {
    std::size_t found = npos, i = 0;
    std::apply(
        [&](const auto&... c) {
          ((found == npos && detail::same_key(name, c.name) ? void(found = i) : void(), ++i), ...);
        },
        cases);
    return found;
  }
  Error unknown(Reader& r, const Token& t) const {
    std::array<std::string_view, sizeof...(Cases)> all{};
    std::size_t i = 0;
    std::apply([&](const auto&... c) { ((all[i++] = c.name), ...); }, cases);
    return r.error_at(t, unknown_variant_message(t.text, all.data(), all.size()));
  }
  template <class Fn>
  void visit_case(std::size_t idx, Fn&& fn) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((idx == I ? fn(std::integral_constant<std::size_t, I>{}, std::get<I>(cases)) : void()), ...);
    }(std::index_sequence_for<Cases...>{});
  }
};

template <class V, class... Cases>
constexpr VariantCodec<V, Cases...> variant_enum(const char* enum_name, EnumStyle style, Cases... cases) {
  return {enum_name, style, std::tuple<Cases...>{cases...}};
}

// ---------------------------------------------------------------- whole texts

// Reads the next value from a reader already in use, as a value.
template <class T, class C>
Result<T> read(Reader& r, const C& codec) {
  T value{};
  if (auto s = codec.read(r, value); !s) return fail(std::move(s.error()));
  return value;
}

// Reads exactly one value from the whole text (only white space after it),
// nested at most `max_depth` levels.
template <class T, class C>
Result<T> read(std::string_view text, const C& codec, std::size_t max_depth = Reader::kMaxDepth) {
  Reader r(text, max_depth);
  auto value = read<T>(r, codec);
  if (!value) return value;
  if (auto s = r.finish(); !s) return fail(std::move(s.error()));
  return value;
}
template <class T>
Result<T> read(std::string_view text) {
  return read<T>(text, codec_of<T>());
}

template <class T, class C>
std::string write(const T& value, const C& codec, Style style = Style::Compact) {
  Writer w(style);
  codec.write(w, value);
  return w.take();
}
template <class T>
std::string write(const T& value, Style style = Style::Compact) {
  return write(value, codec_of<T>(), style);
}

// ---------------------------------------------------------------- out of line

template <class E, std::size_t N>
Status NamesCodec<E, N>::read(Reader& r, E& out) const {
  const Token& t = r.next();
  auto lookup = [&](const Token& name) -> Status {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name.text) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return fail(r.error_at(name, unknown_variant_message(name.text, names.data(), N)));
  };
  if (t.kind == TokenKind::String) return lookup(t);
  if (t.kind == TokenKind::BeginObject) {
    const Token& k = r.next();
    if (k.kind == TokenKind::Fail) return fail(r.syntax_error());
    if (k.kind != TokenKind::Key) return fail(detail::enum_expected_value(r, k));
    if (auto s = lookup(k); !s) return s;
    const Token& v = r.next();
    if (v.kind != TokenKind::Null) return fail(r.invalid_type(v, "unit"));
    const Token& close = r.next();
    if (close.kind == TokenKind::EndObject) return {};
    if (close.kind == TokenKind::Fail) return fail(r.syntax_error());
    return fail(detail::enum_expected_value(r, close));
  }
  if (t.kind == TokenKind::Fail) return fail(r.syntax_error());
  return fail(detail::enum_expected_value(r, t));
}

}  // namespace slatewing::json
