#pragma once
// Writing whole frames to a stream, with or without a time limit. Shared by
// the usbmuxd client, the dual channel, the standby link and the simulator.

#include "base/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace slatewing::transport {

// Asio's write-everything hands the system at most 64 KiB per call; this
// completion condition hands it all that is left, so a frame of megabytes
// takes as few system calls as the socket buffer allows.
struct WholeRemainder {
  std::size_t operator()(const ErrorCode& ec, std::size_t) const noexcept {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

// Writes every byte of `buffers` (one buffer or a sequence, gathered).
template <class Buffers>
async::Task<ErrorCode> write_all(asio::ip::tcp::socket& s, const Buffers& buffers) {
  auto [ec, n] = co_await asio::async_write(s, buffers, WholeRemainder{},
                                            asio::as_tuple(async::use_awaitable));
  co_return ec;
}

// The same within `limit`: the write's error code, or nullopt when the limit
// passed. What the socket takes at once is written without waiting, so a
// stream with room in its buffer costs no timer.
namespace detail {
// How many buffers a sequence type holds, when its type says (0: it doesn't).
template <class Buffers>
struct FixedCount : std::integral_constant<std::size_t, 0> {};
template <>
struct FixedCount<asio::const_buffer> : std::integral_constant<std::size_t, 1> {};
template <>
struct FixedCount<asio::mutable_buffer> : std::integral_constant<std::size_t, 1> {};
template <class B, std::size_t N>
struct FixedCount<std::array<B, N>> : std::integral_constant<std::size_t, N> {};

// At most N buffers in place: the rest of a sequence of known size, taken
// without allocating.
template <std::size_t N>
struct BufferRest {
  std::array<asio::const_buffer, N> parts{};
  std::size_t count = 0;
  const asio::const_buffer* begin() const noexcept { return parts.data(); }
  const asio::const_buffer* end() const noexcept { return parts.data() + count; }
};

// The part of `buffers` after its first `skip` bytes.
template <class Buffers>
auto after(const Buffers& buffers, std::size_t skip) {
  constexpr std::size_t n = FixedCount<Buffers>::value;
  if constexpr (n > 0) {
    BufferRest<n> rest;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b(*it);
      std::size_t cut = std::min(skip, b.size());
      skip -= cut;
      if (b.size() > cut) rest.parts[rest.count++] = b + cut;
    }
    return rest;
  } else {
    std::vector<asio::const_buffer> rest;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b(*it);
      std::size_t cut = std::min(skip, b.size());
      skip -= cut;
      if (b.size() > cut) rest.push_back(b + cut);
    }
    return rest;
  }
}
}  // namespace detail

// The same within `limit`: the write's error code, or nullopt when the limit
// passed. What the socket takes at once is written without waiting, so a
// stream with room in its buffer costs no timer and no extra wake-up. The
// socket is left in non-blocking mode (its asynchronous use is unchanged).
template <class Buffers>
async::Task<std::optional<ErrorCode>> write_all_within(async::Duration limit, asio::ip::tcp::socket& s,
                                                             const Buffers& buffers) {
  std::size_t done = 0;
  ErrorCode ec;
  if (!s.non_blocking()) s.non_blocking(true, ec);
  if (!ec) {
    done = s.write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
  }
  if (done == asio::buffer_size(buffers)) co_return ErrorCode{};
  co_return co_await async::with_timeout(limit, write_all(s, detail::after(buffers, done)));
}

}  // namespace slatewing::transport
