#pragma once
// Unicode case mapping without any run-time data: the tables are generated
// from the Unicode Character Database at build-setup time
// (scripts/gen-unicode-tables) and compiled in, so both builds agree.

#include <string>
#include <string_view>

namespace slatewing::unicode {

// The simple (one-to-one) lower-case mapping of `cp`; `cp` itself when none.
char32_t simple_lower(char32_t cp) noexcept;

// Full lower case of UTF-8 text: the simple mappings, the unconditional
// multi-character ones (U+0130 becomes "i" + U+0307) and the final-sigma
// rule. Bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace slatewing::unicode
