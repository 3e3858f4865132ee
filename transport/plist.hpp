#pragma once
// XML property lists as usbmuxd speaks them: dictionaries of strings,
// integers and nested dictionaries (other plist types are read too).
//
// The writer emits one exact form: XML declaration, the Apple plist
// DOCTYPE, <plist version="1.0">, one tab of indentation per nesting level,
// dictionary entries in insertion order. The reader never resolves a DTD or
// an external entity, does not recurse, refuses a value nested more than 32
// levels below the root, and reports every malformed body as a value.

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace slatewing::transport {

struct PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;

// An <integer>; nullopt when its text is not a signed 64-bit number (such an
// integer counts as missing wherever a number is read).
struct PlistInteger {
  std::optional<std::int64_t> value;
  friend bool operator==(const PlistInteger&, const PlistInteger&) = default;
};
// <data> and <date> keep their text as written.
struct PlistData {
  std::string text;
  friend bool operator==(const PlistData&, const PlistData&) = default;
};
struct PlistDate {
  std::string text;
  friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

class PlistDict {
 public:
  // Appends; a repeated key keeps the first value for lookups.
  PlistDict& set(std::string key, PlistValue value);
  PlistDict& set_string(std::string key, std::string value);
  PlistDict& set_integer(std::string key, std::int64_t value);

  const PlistValue* find(std::string_view key) const;
  const std::string* get_string(std::string_view key) const;
  // A present integer within the signed 64-bit range.
  std::optional<std::int64_t> get_integer(std::string_view key) const;
  const PlistDict* get_dict(std::string_view key) const;

  const std::vector<PlistEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const PlistDict&, const PlistDict&);

 private:
  std::vector<PlistEntry> entries_;
};

struct PlistValue {
  std::variant<std::string, PlistInteger, bool, double, PlistData, PlistDate, PlistDict, PlistArray> v;
  friend bool operator==(const PlistValue&, const PlistValue&) = default;
};

struct PlistEntry {
  std::string key;
  PlistValue value;
  friend bool operator==(const PlistEntry&, const PlistEntry&) = default;
};

// The XML text; fails (with a message) on text that XML cannot carry.
Result<std::string, std::string> plist_write(const PlistDict& root);

// Parses any plist value; fails with the reader's message.
Result<PlistValue, std::string> plist_read(std::span<const std::uint8_t> body);

}  // namespace slatewing::transport
