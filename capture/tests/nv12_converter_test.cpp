/*
 * Checks the CPU-side arithmetic around the BGRA to NV12 shader without creating a Direct3D
 * device: constant-buffer bytes, crop normalisation, dispatch counts, slot rotation and the
 * removal of row padding. Expected values are written out by hand or built from position-coded
 * bytes, so a mismatch points at the field or row that moved. The tests share no state and can run
 * in any order.
 */
#include "capture/nv12_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace slatewing::capture::nv12 {
namespace {

TEST(Nv12Params, ConstantBufferBytesFollowTheShaderLayout) {
  ConvertParams p;
  p.crop_rect = {0.25f, 0.5f, 0.5f, 0.125f};
  p.out_width = 1920;
  p.out_height = 1080;
  p.convert_srgb_to_p3 = 1;
  // Scalars are little-endian: 0.25f is 0x3E800000, stored 00 00 80 3E, and 1920 is 0x780, stored
  // 80 07 00 00. The last four bytes are the zero pad that fills the second 16-byte register.
  const std::array<std::uint8_t, 32> want = {
      0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3E,  // cropRect
      0x80, 0x07, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(encode(p), want);
}

TEST(Nv12Params, ViewportIsNormalisedAndP3AsAsked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    protocol::Viewport viewport;
    bool p3;
    std::array<float, 4> crop;
    std::uint32_t mapping;
  };
  // NaN falls back to the full-frame value for its field. A crop running past the edge keeps its
  // size and moves back, so x 0.9 with width 0.5 gives x 0.5. A zero width becomes 1e-9, keeping
  // it positive.
  const Row rows[] = {
      {{0, 0, 1, 1}, false, {0, 0, 1, 1}, 0},
      {{0, 0, 1, 1}, true, {0, 0, 1, 1}, 1},
      {{nan, 0.25, nan, 0.5}, false, {0, 0.25f, 1, 0.5f}, 0},
      {{0.9, 0.8, 0.5, 0.5}, true, {0.5f, 0.5f, 0.5f, 0.5f}, 1},
      {{-1, 2, 0, 3}, false, {0, 0, 1e-9f, 1}, 0},
  };
  for (const Row& r : rows) {
    const ConvertParams p = make_convert_params(r.viewport, 640, 360, r.p3);
    EXPECT_EQ(p.crop_rect, r.crop) << r.viewport.x << "," << r.viewport.y << "," << r.viewport.width;
    EXPECT_EQ(p.convert_srgb_to_p3, r.mapping);
    EXPECT_EQ(p.out_width, 640u);
    EXPECT_EQ(p.out_height, 360u);
    EXPECT_EQ(p.pad, 0u);
  }
}

TEST(Nv12Dispatch, SixteenPixelsPerGroupRoundedUp) {
  // 1080 / 16 is 67.5, hence 68 groups; the last row of groups is only half covered by the
  // picture.
  EXPECT_EQ(dispatch_groups(1920, 1080), (GroupCount{120, 68, 1}));
  EXPECT_EQ(dispatch_groups(2, 2), (GroupCount{1, 1, 1}));
  EXPECT_EQ(dispatch_groups(3840, 2160), (GroupCount{240, 135, 1}));
  EXPECT_EQ(dispatch_groups(34, 18), (GroupCount{3, 2, 1}));
}

TEST(Nv12Ring, SlotsInTurnFromARebuild) {
  SlotRing ring;
  std::vector<std::uint32_t> slots;
  for (int i = 0; i < 5; ++i) slots.push_back(ring.advance());
  EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(ring.last(), 0u);
  EXPECT_EQ(ring.next(), 1u);
  // Slot 1 was due, so getting 0 afterwards shows that the reset took effect.
  ring.reset();
  EXPECT_EQ(ring.advance(), 0u);
}

TEST(Nv12Frame, SizesMustBeEvenAndAtLeastTwo) {
  EXPECT_TRUE(valid_frame_size(2, 2));
  EXPECT_TRUE(valid_frame_size(1920, 1080));
  EXPECT_FALSE(valid_frame_size(1920, 1081));
  EXPECT_FALSE(valid_frame_size(0, 2));
  EXPECT_FALSE(valid_frame_size(2, 0));
  EXPECT_FALSE(valid_frame_size(3, 2));
  EXPECT_EQ(packed_size(1920, 1080), 1920u * 1080 * 3 / 2);
}

TEST(Nv12Frame, PackingDropsTheRowPadding) {
  // Pitch 6 equals the width, so there is no padding; pitch 16 leaves ten bytes to skip per row.
  for (std::size_t pitch : {std::size_t{6}, std::size_t{16}}) {
    const std::uint32_t w = 6, h = 4;
    // Luma rows 1x, chroma rows 2x; padding bytes 0xEE.
    std::vector<std::uint8_t> mapped(pitch * (h + h / 2), 0xEE);
    // Values peak at 5 * 16 + 5 = 85, so a copied 0xEE padding byte cannot pass for a pixel.
    for (std::uint32_t r = 0; r < h + h / 2; ++r)
      for (std::uint32_t c = 0; c < w; ++c) mapped[r * pitch + c] = static_cast<std::uint8_t>(r * 16 + c);
    std::vector<std::uint8_t> out(packed_size(w, h), 0);
    pack_mapped(mapped.data(), pitch, w, h, out);
    for (std::uint32_t r = 0; r < h + h / 2; ++r)
      for (std::uint32_t c = 0; c < w; ++c) EXPECT_EQ(out[r * w + c], r * 16 + c) << "pitch " << pitch;
  }
}

TEST(Nv12Frame, PackingA1920WideFrameWithPitch2048) {
  const std::uint32_t w = 1920, h = 1080;
  const std::size_t pitch = 2048;
  std::vector<std::uint8_t> mapped(pitch * (h + h / 2), 0xEE);
  // The row marker wraps at 256 over the 1620 rows.
  for (std::size_t r = 0; r < h + h / 2; ++r) mapped[r * pitch] = static_cast<std::uint8_t>(r), mapped[r * pitch + w - 1] = 7;
  std::vector<std::uint8_t> out(packed_size(w, h));
  pack_mapped(mapped.data(), pitch, w, h, out);
  EXPECT_EQ(out.size(), 1920u * 1080 * 3 / 2);
  for (std::size_t r = 0; r < h + h / 2; ++r) {
    ASSERT_EQ(out[r * w], static_cast<std::uint8_t>(r));
    ASSERT_EQ(out[r * w + w - 1], 7);
  }
}

TEST(Nv12Shader, SourceIsEmbedded) {
  const auto src = shader_source();
  // Eight threads per axis at sixteen pixels per group means one thread per 2x2 block, which
  // dispatch_groups relies on.
  EXPECT_NE(src.find("[numthreads(8, 8, 1)]"), std::string_view::npos);
  EXPECT_NE(src.find("cbuffer ConvertParams : register(b0)"), std::string_view::npos);
}

}  // namespace
}  // namespace slatewing::capture::nv12
