/*
 * Splits a nanosecond count into whole and fraction of the largest fitting unit, with the sign set
 * apart so that only magnitudes are divided.
 */
#include "base/duration.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace slatewing::base {

namespace {
// whole.frac with up to `digits` fractional digits, trailing zeros removed.
std::string fixed(std::uint64_t whole, std::uint64_t frac, int digits, const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (frac != 0) {
    // Zero padding keeps the place value: 2'050'000 ns leaves the fraction 50'000, padded to
    // 050000 and trimmed to 05, so "2.05ms".
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += unit;
  return out;
}
}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  std::string sign;
  std::uint64_t ns;
  if (d.count() < 0) {
    sign = "-";
    // Adding 1 first keeps the smallest count from overflowing when negated.
    ns = static_cast<std::uint64_t>(-(d.count() + 1)) + 1;
  } else {
    ns = static_cast<std::uint64_t>(d.count());
  }
  if (ns >= 1'000'000'000) return sign + fixed(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return sign + fixed(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return sign + fixed(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return sign + fmt::format("{}ns", ns);
}

}  // namespace slatewing::base
