/*
 * Clips a pointer shape to the desktop and draws the remaining part into a BGRA block.
 * cursor_region works out which part is visible; the caller passes that region to draw_cursor,
 * which picks the routine for the shape's type. Monochrome shapes are checked pixel by pixel, the
 * four-byte types by a count worked out per row, so short buffers cut the drawing off instead of
 * being overrun.
 */
#include "capture/cursor.hpp"

#include <algorithm>

namespace slatewing::capture {

namespace {

// v / 255 rounded down for v < 2^16, without a division.
inline std::uint32_t div255(std::uint32_t v) noexcept { return (v * 0x8081u) >> 23; }

// How many pixels of a row fit, given the first byte offset of pixel 0 and 4
// bytes per pixel, in a buffer of `size` bytes (pixel c needs offset+4c+3 < size).
inline std::uint64_t pixels_that_fit(std::uint64_t offset, std::uint64_t size) noexcept {
  // Also keeps the unsigned subtraction below from wrapping.
  if (offset + 3 >= size) return 0;
  // With offset 8 and size 20 this is 8 / 4 + 1 = 3: the pixels at 8, 12 and 16.
  return (size - offset - 4) / 4 + 1;
}

void draw_monochrome(std::span<std::uint8_t> block, std::size_t stride, const CursorRegion& region,
                     const PointerShape& shape) noexcept {
  const std::uint64_t half = shape.height / 2;
  const std::uint64_t size = shape.bytes.size();
  for (std::uint64_t r = 0; r < region.height; ++r) {
    const std::uint64_t sr = region.shape_y + r;
    const std::uint64_t and_row = sr * shape.pitch;
    // The XOR mask starts half the data rows below the AND mask, with the same pitch.
    const std::uint64_t xor_row = (sr + half) * shape.pitch;
    const std::uint64_t drow = r * stride;
    for (std::uint64_t c = 0; c < region.width; ++c) {
      const std::uint64_t sc = region.shape_x + c;
      const std::uint64_t and_at = and_row + sc / 8;
      const std::uint64_t xor_at = xor_row + sc / 8;
      const std::uint64_t d = drow + 4 * c;
      if (and_at >= size || xor_at >= size || d + 3 >= block.size()) continue;
      // Column 10 is in byte 1 of the row, under bit 0x80 >> 2 = 0x20.
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (sc % 8));
      const bool keep = shape.bytes[and_at] & bit;
      const std::uint8_t invert = (shape.bytes[xor_at] & bit) ? 0xFF : 0x00;
      // AND 1 keeps the pixel, or inverts it when XOR is 1; AND 0 gives black, or white when XOR
      // is 1.
      for (int k = 0; k < 3; ++k) block[d + k] = static_cast<std::uint8_t>((keep ? block[d + k] : 0) ^ invert);
      block[d + 3] = 255;
    }
  }
}

// Colour and masked colour share the layout; the bounds are worked out once
// per row, since both buffers are read left to right.
template <bool Masked>
void draw_four_byte(std::span<std::uint8_t> block, std::size_t stride, const CursorRegion& region,
                    const PointerShape& shape) noexcept {
  const std::uint8_t* src_base = shape.bytes.data();
  std::uint8_t* dst_base = block.data();
  for (std::uint64_t r = 0; r < region.height; ++r) {
    const std::uint64_t s0 = (region.shape_y + r) * std::uint64_t{shape.pitch} + 4 * std::uint64_t{region.shape_x};
    const std::uint64_t d0 = r * stride;
    // Pixels of a row lie at rising offsets, so those that fit in both buffers form an unbroken
    // run from the left, and the loop below needs no checks.
    const std::uint64_t n = std::min<std::uint64_t>(
        {region.width, pixels_that_fit(s0, shape.bytes.size()), pixels_that_fit(d0, block.size())});
    // When nothing fits, the offset may lie beyond the buffer, and even forming such a pointer
    // would be undefined; the base is used instead.
    const std::uint8_t* s = src_base + (n ? s0 : 0);
    std::uint8_t* d = dst_base + (n ? d0 : 0);
    for (std::uint64_t c = 0; c < n; ++c, s += 4, d += 4) {
      if constexpr (Masked) {
        if (s[3]) {
          d[0] ^= s[0], d[1] ^= s[1], d[2] ^= s[2];
        } else {
          d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
        d[3] = 255;
      } else {
        const std::uint32_t a = s[3];
        if (a == 0) continue;
        if (a == 255) {
          d[0] = s[0], d[1] = s[1], d[2] = s[2];
        } else {
          const std::uint32_t na = 255 - a;
          // The 127 rounds to the nearest value. The sum is at most 255 * 255 + 127 = 65152,
          // within the range below 2^16 for which div255 is exact.
          d[0] = static_cast<std::uint8_t>(div255(s[0] * a + d[0] * na + 127));
          d[1] = static_cast<std::uint8_t>(div255(s[1] * a + d[1] * na + 127));
          d[2] = static_cast<std::uint8_t>(div255(s[2] * a + d[2] * na + 127));
        }
        d[3] = 255;
      }
    }
  }
}

}  // namespace

std::optional<CursorRegion> cursor_region(std::int32_t x, std::int32_t y, const PointerShape& shape,
                                          std::uint32_t desktop_width, std::uint32_t desktop_height) noexcept {
  const std::int64_t h = shape.visible_height();
  if (shape.width == 0 || h == 0) return std::nullopt;
  // The edges are computed in 64 bits, so that position plus size cannot overflow. A shape 32 wide
  // at x = -10 gives left 0 and right 22, hence shape_x 10 and width 22.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(desktop_width, std::int64_t{x} + shape.width);
  const std::int64_t bottom = std::min<std::int64_t>(desktop_height, std::int64_t{y} + h);
  // A shape that merely touches an edge from outside has equal bounds and counts as off the
  // desktop.
  if (left >= right || top >= bottom) return std::nullopt;
  return CursorRegion{static_cast<std::uint32_t>(left),         static_cast<std::uint32_t>(top),
                      static_cast<std::uint32_t>(left - x),     static_cast<std::uint32_t>(top - y),
                      static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

void draw_cursor(std::span<std::uint8_t> block, std::size_t stride, const CursorRegion& region,
                 const PointerShape& shape) noexcept {
  if (region.width == 0 || region.height == 0 || shape.width == 0 || shape.visible_height() == 0) return;
  switch (shape.type) {
    case PointerShapeType::Monochrome: draw_monochrome(block, stride, region, shape); return;
    case PointerShapeType::Color: draw_four_byte<false>(block, stride, region, shape); return;
    // Takes MaskedColor and any value outside the enumerators.
    default: draw_four_byte<true>(block, stride, region, shape); return;
  }
}

}  // namespace slatewing::capture
