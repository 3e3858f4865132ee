#pragma once
// Test helper: "34 12 00 00" -> bytes, so pinned wire bytes read like a dump.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace slatewing::testing {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

}  // namespace slatewing::testing
