#pragma once
// Draws a mouse pointer shape into a block of BGRA pixels.
//
// Desktop duplication delivers the desktop without the pointer; the pointer
// comes apart as a position, a visibility and, when it changes, a shape. The
// capture reads the pointer's rectangle of the desktop back as a packed BGRA
// block, draws the shape into it here and writes the block into a copy of the
// desktop. Integer arithmetic only, no state, no failure: a pixel whose
// source or target lies outside its buffer is skipped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace slatewing::capture {

// The values of DXGI_OUTDUPL_POINTER_SHAPE_TYPE.
enum class PointerShapeType : std::uint8_t { Monochrome = 1, Color = 2, MaskedColor = 4 };

// A pointer shape as desktop duplication reports it.
//   Monochrome: 1 bit per pixel, most significant bit first; `height` rows of
//     AND mask followed by as many of XOR mask, so the visible height is half.
//   Color: BGRA, straight (not premultiplied) alpha.
//   MaskedColor: BGR and a mask byte; mask 0 replaces the pixel, any other
//     value XORs the colour into it.
struct PointerShape {
  std::vector<std::uint8_t> bytes;  // may be shorter than pitch x height
  std::uint32_t width = 0;
  std::uint32_t height = 0;                   // rows of data (both masks for Monochrome)
  std::uint32_t pitch = 0;                    // bytes per row of `bytes`
  std::int32_t hotspot_x = 0, hotspot_y = 0;  // kept, not used: the position names the top-left corner
  PointerShapeType type = PointerShapeType::Color;

  std::uint32_t visible_height() const noexcept { return type == PointerShapeType::Monochrome ? height / 2 : height; }
  friend bool operator==(const PointerShape&, const PointerShape&) = default;
};

// The part of a shape to draw. dest_* is where the block's first pixel lies on
// the desktop (for whoever reads and writes the block); shape_* is where it
// lies in the shape (non-zero when the pointer hangs over the left or top edge).
struct CursorRegion {
  std::uint32_t dest_x = 0, dest_y = 0;
  std::uint32_t shape_x = 0, shape_y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const CursorRegion&, const CursorRegion&) = default;
};

// The shape's rectangle at (x, y) (its top-left corner on the desktop) clipped
// to a desktop_width x desktop_height desktop; nullopt when nothing of it is on
// the desktop or the shape is empty.
std::optional<CursorRegion> cursor_region(std::int32_t x, std::int32_t y, const PointerShape& shape,
                                          std::uint32_t desktop_width, std::uint32_t desktop_height) noexcept;

// Draws `region` of `shape` into `block` in place; row r of the block starts
// at r x stride. Every pixel written has alpha 255; a colour pixel with alpha
// 0 is left as it was.
void draw_cursor(std::span<std::uint8_t> block, std::size_t stride, const CursorRegion& region,
                 const PointerShape& shape) noexcept;

}  // namespace slatewing::capture
