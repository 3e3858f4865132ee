#pragma once
// Errors travel as values. Every module has its own error type; this is the
// one carrier they all use, so callers can chain with and_then/transform.

#include <expected>
#include <utility>

namespace slatewing {

template <class T, class E>
using Result = std::expected<T, E>;

// For operations that only succeed or fail.
template <class E>
using Status = std::expected<void, E>;

using std::unexpected;

template <class E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& e) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace slatewing
