#pragma once
// Layout of the generated tables in base/unicode_tables.cpp (see
// scripts/gen-unicode-tables). Only base/unicode.cpp reads them.

#include <cstddef>
#include <cstdint>

namespace slatewing::unicode::tables {

// Code points first, first+stride, ..., last map to cp + delta.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// Unconditional lower-case mappings to more than one code point.
struct SpecialLower {
  std::uint32_t cp;
  std::uint32_t count;
  std::uint32_t seq[3];
};

extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;
extern const SpecialLower kSpecialLower[];
extern const std::size_t kSpecialLowerCount;

}  // namespace slatewing::unicode::tables
