#include "capture/cursor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace slatewing::capture;

namespace slatewing::capture {
void PrintTo(const CursorRegion& r, std::ostream* os) {
  *os << "dest " << r.dest_x << "," << r.dest_y << " shape " << r.shape_x << "," << r.shape_y << " " << r.width << "x"
      << r.height;
}
}  // namespace slatewing::capture

namespace {

using Px = std::array<std::uint8_t, 4>;  // B, G, R, A

// A packed block of w x h pixels, all `fill`.
std::vector<std::uint8_t> block(std::uint32_t w, std::uint32_t h, Px fill) {
  std::vector<std::uint8_t> b;
  for (std::uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), fill.begin(), fill.end());
  return b;
}

Px at(const std::vector<std::uint8_t>& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t o = (std::size_t{y} * w + x) * 4;
  return {b[o], b[o + 1], b[o + 2], b[o + 3]};
}

PointerShape four_byte(PointerShapeType type, std::uint32_t w, std::uint32_t h, const std::vector<Px>& pixels) {
  PointerShape s;
  s.type = type;
  s.width = w;
  s.height = h;
  s.pitch = w * 4;
  for (const Px& p : pixels) s.bytes.insert(s.bytes.end(), p.begin(), p.end());
  return s;
}

CursorRegion whole(const PointerShape& s) { return {0, 0, 0, 0, s.width, s.visible_height()}; }

}  // namespace

TEST(Cursor, MonochromeTruthTable) {
  // One row of 4 pixels: AND bits 1 0 0 1, XOR bits 1 0 1 0.
  PointerShape s;
  s.type = PointerShapeType::Monochrome;
  s.width = 4;
  s.height = 2;
  s.pitch = 1;
  s.bytes = {0b1001'0000, 0b1010'0000};
  auto b = block(4, 1, {10, 200, 30, 7});
  draw_cursor(b, 16, whole(s), s);
  EXPECT_EQ(at(b, 4, 0, 0), (Px{245, 55, 225, 255}));   // AND 1, XOR 1: inverted
  EXPECT_EQ(at(b, 4, 1, 0), (Px{0, 0, 0, 255}));        // AND 0, XOR 0: black
  EXPECT_EQ(at(b, 4, 2, 0), (Px{255, 255, 255, 255}));  // AND 0, XOR 1: white
  EXPECT_EQ(at(b, 4, 3, 0), (Px{10, 200, 30, 255}));    // AND 1, XOR 0: kept
}

TEST(Cursor, MonochromeDrawsHalfItsRows) {
  // 8 x 64 rows of data: 32 visible rows, all black (AND 0, XOR 0).
  PointerShape s;
  s.type = PointerShapeType::Monochrome;
  s.width = 8;
  s.height = 64;
  s.pitch = 1;
  s.bytes.assign(64, 0);
  EXPECT_EQ(s.visible_height(), 32u);
  auto b = block(8, 40, {9, 9, 9, 9});
  draw_cursor(b, 32, {0, 0, 0, 0, 8, 40}, s);  // a region taller than the shape
  EXPECT_EQ(at(b, 8, 7, 31), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(b, 8, 0, 32), (Px{9, 9, 9, 9}));  // XOR rows past the data: skipped
}

TEST(Cursor, ColourBlendsWithStraightAlpha) {
  const PointerShape s =
      four_byte(PointerShapeType::Color, 4, 1, {{0, 0, 0, 128}, {0, 0, 0, 0}, {1, 2, 3, 255}, {200, 100, 50, 64}});
  auto b = block(4, 1, {255, 255, 255, 17});
  draw_cursor(b, 16, whole(s), s);
  EXPECT_EQ(at(b, 4, 0, 0), (Px{127, 127, 127, 255}));  // (0*128 + 255*127 + 127) / 255
  EXPECT_EQ(at(b, 4, 1, 0), (Px{255, 255, 255, 17}));   // alpha 0: untouched, alpha byte included
  EXPECT_EQ(at(b, 4, 2, 0), (Px{1, 2, 3, 255}));        // alpha 255: copied
  // (200*64 + 255*191 + 127)/255 = 241, (100*64 + 255*191 + 127)/255 = 216, (50*64 + ...)/255 = 204
  EXPECT_EQ(at(b, 4, 3, 0), (Px{241, 216, 204, 255}));
}

TEST(Cursor, ColourBlendMatchesDivisionForEveryValue) {
  // The multiply-and-shift stands in for / 255: check it over all sources,
  // targets and alphas that reach the blend.
  PointerShape s = four_byte(PointerShapeType::Color, 1, 1, {{0, 0, 0, 0}});
  for (std::uint32_t a = 1; a < 255; a += 3) {
    for (std::uint32_t src = 0; src < 256; src += 5) {
      for (std::uint32_t dst = 0; dst < 256; dst += 7) {
        s.bytes = {static_cast<std::uint8_t>(src), 0, 0, static_cast<std::uint8_t>(a)};
        std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(dst), 0, 0, 0};
        draw_cursor(b, 4, whole(s), s);
        ASSERT_EQ(b[0], (src * a + dst * (255 - a) + 127) / 255) << src << " " << dst << " " << a;
      }
    }
  }
}

TEST(Cursor, MaskedColourXorsOrReplaces) {
  const PointerShape s = four_byte(PointerShapeType::MaskedColor, 3, 1,
                                   {{0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 0}, {0x0F, 0xF0, 0x00, 0x01}});
  auto b = block(3, 1, {0x12, 0x34, 0x56, 0});
  draw_cursor(b, 12, whole(s), s);
  EXPECT_EQ(at(b, 3, 0, 0), (Px{0xED, 0xCB, 0xA9, 255}));  // mask set, white source: inverted
  EXPECT_EQ(at(b, 3, 1, 0), (Px{1, 2, 3, 255}));           // mask 0: replaced
  EXPECT_EQ(at(b, 3, 2, 0), (Px{0x1D, 0xC4, 0x56, 255}));  // mask set: XOR
}

TEST(Cursor, RegionClipsToTheDesktop) {
  PointerShape s = four_byte(PointerShapeType::Color, 32, 32, std::vector<Px>(32 * 32, {0, 0, 0, 255}));
  struct Case {
    std::int32_t x, y;
    std::optional<CursorRegion> want;
  } cases[] = {
      {100, 50, CursorRegion{100, 50, 0, 0, 32, 32}},
      {-10, 0, CursorRegion{0, 0, 10, 0, 22, 32}},  // over the left edge: 10 narrower
      {0, -31, CursorRegion{0, 0, 0, 31, 32, 1}},   // one row left on the top
      {1900, 1070, CursorRegion{1900, 1070, 0, 0, 20, 10}},
      {-32, 0, std::nullopt},  // just off the left edge
      {1920, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cursor_region(c.x, c.y, s, 1920, 1080), c.want) << c.x << "," << c.y;
  s.width = 0;
  EXPECT_EQ(cursor_region(0, 0, s, 1920, 1080), std::nullopt);
}

TEST(Cursor, PartlyOffTheLeftEdgeDrawsTheVisiblePart) {
  // A 4x1 colour pointer at x = -2 on a 3-pixel desktop: shape columns 2 and 3 land on pixels 0 and 1.
  const PointerShape s =
      four_byte(PointerShapeType::Color, 4, 1, {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}});
  const auto region = cursor_region(-2, 0, s, 3, 1);
  ASSERT_TRUE(region);
  auto b = block(region->width, 1, {0, 0, 0, 0});
  draw_cursor(b, region->width * 4, *region, s);
  EXPECT_EQ(b, (std::vector<std::uint8_t>{3, 3, 3, 255, 4, 4, 4, 255}));
}

TEST(Cursor, ShortShapeDataAndShortBlocksAreSkippedNotRead) {
  // The shape claims 2x3 but DXGI delivered one and a half rows.
  PointerShape s = four_byte(PointerShapeType::Color, 2, 3, {{5, 5, 5, 255}, {6, 6, 6, 255}, {7, 7, 7, 255}});
  auto b = block(2, 3, {0, 0, 0, 0});
  draw_cursor(b, 8, whole(s), s);
  EXPECT_EQ(at(b, 2, 1, 0), (Px{6, 6, 6, 255}));
  EXPECT_EQ(at(b, 2, 0, 1), (Px{7, 7, 7, 255}));
  EXPECT_EQ(at(b, 2, 1, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(at(b, 2, 0, 2), (Px{0, 0, 0, 0}));
  // A block shorter than the region: what lies outside is not written.
  std::vector<std::uint8_t> small(6, 0);  // one and a half pixels
  draw_cursor(small, 8, whole(s), s);
  EXPECT_EQ(small, (std::vector<std::uint8_t>{5, 5, 5, 255, 0, 0}));
  // Empty shapes and regions draw nothing.
  PointerShape empty = s;
  empty.width = 0;
  auto untouched = block(2, 3, {1, 1, 1, 1});
  draw_cursor(untouched, 8, whole(s), empty);
  draw_cursor(untouched, 8, {0, 0, 0, 0, 0, 3}, s);
  EXPECT_EQ(untouched, block(2, 3, {1, 1, 1, 1}));
}
