/*
 * Fills a buffer with one BCryptGenRandom call and returns it as hex, or the status code on
 * failure.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <vector>

#include "host/shell/random_token.hpp"

namespace slatewing::host {
namespace detail {
std::string to_hex(const unsigned char* data, std::size_t n);
}

Result<std::string, std::string> random_token(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  // The system-preferred flag requires the algorithm handle to be null.
  NTSTATUS status = ::BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return fail(fmt::format("BCryptGenRandom failed: 0x{:08X}", static_cast<unsigned long>(status)));
  return detail::to_hex(buf.data(), bytes);
}

}  // namespace slatewing::host
