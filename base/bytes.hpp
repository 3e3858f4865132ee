#pragma once
// Fixed-width integers in and out of byte buffers, little-endian (the wire,
// the usbmux header, the driver's control pipe) and big-endian (bitstream
// length prefixes). Header-only, so the driver can use it without linking
// anything of the host. The caller has checked that the bytes are there.

#include <cstdint>
#include <vector>

namespace slatewing::bytes {

constexpr std::uint16_t load_u16_le(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t load_u32_le(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

constexpr std::uint64_t load_u64_le(const std::uint8_t* p) noexcept {
  return std::uint64_t{load_u32_le(p)} | (std::uint64_t{load_u32_le(p + 4)} << 32);
}

constexpr std::uint32_t load_u32_be(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

constexpr void store_u16_le(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void store_u32_le(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr void store_u64_le(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr void store_u32_be(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Appenders: one insert of the finished bytes, so a buffer reserved at its
// final size is written without a zero fill.
inline void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t v) {
  std::uint8_t b[2];
  store_u16_le(b, v);
  out.insert(out.end(), b, b + 2);
}

inline void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  store_u32_le(b, v);
  out.insert(out.end(), b, b + 4);
}

inline void append_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) {
  std::uint8_t b[8];
  store_u64_le(b, v);
  out.insert(out.end(), b, b + 8);
}

inline void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  store_u32_be(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace slatewing::bytes
