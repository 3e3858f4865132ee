/*
 * Holds the hex encoding used by the token generators and a comparison that does not stop at the
 * first difference.
 */
#include "host/shell/random_token.hpp"

namespace slatewing::host {

bool secret_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences accumulate through OR, so one mismatch anywhere leaves diff nonzero.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace detail {
std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}
}  // namespace detail

}  // namespace slatewing::host
