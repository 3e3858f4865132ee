/*
 * Checks the fixed-width load, store and append helpers against bytes written out by hand, so a
 * swapped byte order can't cancel itself out in a round trip.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace slatewing::bytes;

TEST(Bytes, LittleAndBigEndianRoundTripOverKnownBytes) {
  // The last byte has its top bit set, so a sign-extending load would show.
  const std::uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(load_u16_le(b), 0x0201u);
  EXPECT_EQ(load_u32_le(b), 0x04030201u);
  EXPECT_EQ(load_u64_le(b), 0x8807060504030201ull);
  EXPECT_EQ(load_u32_be(b), 0x01020304u);

  std::uint8_t out[8] = {};
  store_u64_le(out, 0x8807060504030201ull);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(b, b + 8));
  store_u32_be(out, 0x01020304u);
  store_u16_le(out + 4, 0xBEEF);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 0xEF, 0xBE}));

  // The leading 0xAA must survive: appending adds behind what is there.
  std::vector<std::uint8_t> appended{0xAA};
  append_u16_le(appended, 0x0201);
  append_u32_le(appended, 0x04030201u);
  append_u64_le(appended, 0x0807060504030201ull);
  append_u32_be(appended, 0x01020304u);
  EXPECT_EQ(appended, (std::vector<std::uint8_t>{0xAA, 1, 2, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
  // Also requires the load to work in a constant expression.
  static_assert(load_u32_le(std::array<std::uint8_t, 4>{0x58, 0x4F, 0x4C, 0x53}.data()) == 0x534C4F58);
}
