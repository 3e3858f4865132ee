#pragma once
// Fixed-width integers in and out of byte buffers, little-endian (the wire,
// the usbmux header, the driver's control pipe) and big-endian (bitstream
// length prefixes). Header-only, so the driver can use it without linking
// anything of the host. The caller has checked that the bytes are there.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace slatewing::bytes {

namespace detail {
// One OR of shifted bytes, the form compilers turn into a single load.
template <class T, std::size_t... I>
constexpr T load_le(const std::uint8_t* p, std::index_sequence<I...>) noexcept {
  return static_cast<T>(((static_cast<T>(p[I]) << (8 * I)) | ...));
}
}  // namespace detail

template <std::unsigned_integral T>
constexpr T load_le(const std::uint8_t* p) noexcept {
  return detail::load_le<T>(p, std::make_index_sequence<sizeof(T)>{});
}

template <std::unsigned_integral T>
constexpr void store_le(std::uint8_t* p, T v) noexcept {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <std::unsigned_integral T>
constexpr void store_be(std::uint8_t* p, T v) noexcept {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

// One insert of the finished bytes, so a buffer reserved at its final size is
// written without a zero fill.
template <std::unsigned_integral T>
void append_le(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  store_le(b, v);
  out.insert(out.end(), b, b + sizeof(T));
}

template <std::unsigned_integral T>
void append_be(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  store_be(b, v);
  out.insert(out.end(), b, b + sizeof(T));
}

constexpr std::uint16_t load_u16_le(const std::uint8_t* p) noexcept { return load_le<std::uint16_t>(p); }
constexpr std::uint32_t load_u32_le(const std::uint8_t* p) noexcept { return load_le<std::uint32_t>(p); }
constexpr std::uint64_t load_u64_le(const std::uint8_t* p) noexcept { return load_le<std::uint64_t>(p); }
constexpr std::uint32_t load_u32_be(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr void store_u16_le(std::uint8_t* p, std::uint16_t v) noexcept { store_le(p, v); }
constexpr void store_u32_le(std::uint8_t* p, std::uint32_t v) noexcept { store_le(p, v); }
constexpr void store_u64_le(std::uint8_t* p, std::uint64_t v) noexcept { store_le(p, v); }
constexpr void store_u32_be(std::uint8_t* p, std::uint32_t v) noexcept { store_be(p, v); }

inline void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t v) { append_le(out, v); }
inline void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) { append_le(out, v); }
inline void append_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) { append_le(out, v); }
inline void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) { append_be(out, v); }

}  // namespace slatewing::bytes
