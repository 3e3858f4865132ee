#pragma once
// Secrets for one run: bytes from the operating system's generator
// (getrandom on Linux, BCryptGenRandom on Windows), never a seeded PRNG.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace slatewing::host {

// `bytes` random bytes as lower-case hex (2 * bytes characters).
Result<std::string, std::string> random_token(std::size_t bytes = 32);

// Compares two secrets in time that depends only on their lengths.
bool secret_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace slatewing::host
