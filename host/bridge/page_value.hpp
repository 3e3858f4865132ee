#pragma once
// The JSON values exchanged with the page: payloads of its messages, and the
// objects the host sends back. Parsing goes through the project's strict
// reader (depth limit, UTF-8 check); writing puts every object's members in
// key order, which is the order the host promises the page.
//
// Payload members are looked up by name and used only when they have the
// expected type, so the accessors answer "absent" for a value of any other
// kind instead of failing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace slatewing::host {

class PageValue {
 public:
  using Array = std::vector<PageValue>;
  using Member = std::pair<std::string, PageValue>;
  using Object = std::vector<Member>;  // in arrival order; written sorted

  PageValue() = default;  // null
  PageValue(std::nullptr_t) {}
  PageValue(bool v) : v_(v) {}
  PageValue(int v) : v_(static_cast<std::int64_t>(v)) {}
  PageValue(std::int64_t v) : v_(v) {}
  PageValue(std::uint64_t v) : v_(v) {}
  PageValue(unsigned v) : v_(static_cast<std::uint64_t>(v)) {}
  PageValue(double v) : v_(v) {}
  PageValue(std::string v) : v_(std::move(v)) {}
  PageValue(std::string_view v) : v_(std::string(v)) {}
  PageValue(const char* v) : v_(std::string(v)) {}
  PageValue(Array v) : v_(std::move(v)) {}
  PageValue(Object v) : v_(std::move(v)) {}

  static PageValue object() { return PageValue(Object{}); }
  static PageValue array() { return PageValue(Array{}); }

  bool is_null() const { return v_.index() == 0; }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  // An integer as the text had it (no fraction, no exponent, within 64 bits).
  bool is_integer() const { return v_.index() == 2 || v_.index() == 3; }
  bool is_number() const { return is_integer() || std::holds_alternative<double>(v_); }

  std::optional<bool> as_bool() const;
  // Any number as a 64-bit float.
  std::optional<double> as_number() const;
  // Non-negative integers only.
  std::optional<std::uint64_t> as_unsigned() const;
  // A finite number at or above 2^64: an integer too large for 64 bits
  // (text such as 100000000000000000000 can only be read as a float).
  bool is_beyond_unsigned_range() const;
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }

  // The member named `key` (the last one when repeated); null for a value
  // that is not an object or has no such member.
  const PageValue* find(std::string_view key) const;
  // Counts members named `key`.
  std::size_t count(std::string_view key) const;

  // Builders. set() appends to an object (a null value becomes an object).
  PageValue& set(std::string key, PageValue value);
  PageValue& push(PageValue value);  // appends to an array (null becomes one)

  friend bool operator==(const PageValue&, const PageValue&) = default;

  void write(json::Writer& w) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

// One JSON value, only white space after it.
json::Result<PageValue> parse_page_value(std::string_view text);
// Reads the next value from a reader already in use.
json::Result<PageValue> read_page_value(json::Reader& r);

// Compact (the page) or pretty (files) text; object members in key order.
std::string write_page_value(const PageValue& value, json::Style style = json::Style::Compact);

// JSON text written elsewhere (a record's own writer), as a value for the
// page; an empty object when the text does not read.
PageValue page_value_or_empty(std::string_view text);

// Text that came from outside (the worker, the session, the system): valid
// UTF-8 as it is, else every malformed sequence replaced by U+FFFD, so that
// no written value can carry bytes the page cannot read.
std::string valid_utf8(std::string text);
std::optional<std::string> valid_utf8(std::optional<std::string> text);

}  // namespace slatewing::host
