/*
 * Checks the translation from Windows virtual-key codes to Apple key codes, and the packing of
 * four modifier flags into one mask. A sweep over the 16-bit range fixes how many keys translate,
 * and samples then pin single results.
 */
#include "host/shell/key_translation.hpp"

#include <gtest/gtest.h>

namespace slatewing::host {
namespace {

TEST(KeyTranslation, ExactlyTheRecordableKeys) {
  int count = 0;
  // The counter is an int because a 16-bit one would wrap after 0xFFFF and never end the loop.
  for (int vk = 0; vk <= 0xFFFF; ++vk) {
    // Presence is counted, not the value: 0x41 translates to 0 and still counts.
    if (apple_key_code(static_cast<std::uint16_t>(vk))) ++count;
  }
  EXPECT_EQ(count, 57);
  struct Case {
    std::uint16_t vk;
    std::uint16_t code;
  } cases[] = {{0x08, 51}, {0x09, 48}, {0x0D, 36}, {0x1B, 53}, {0x20, 49}, {0x25, 123}, {0x26, 126},
               {0x27, 124}, {0x28, 125}, {0x2E, 117}, {0x30, 29}, {0x35, 23}, {0x39, 25}, {0x41, 0},
               {0x4D, 46}, {0x4E, 45}, {0x52, 15}, {0x5A, 6}, {0xBA, 41}, {0xBB, 24}, {0xBC, 43},
               {0xBD, 27}, {0xBE, 47}, {0xBF, 44}, {0xC0, 50}, {0xDB, 33}, {0xDC, 42}, {0xDD, 30},
               {0xDE, 39}};
  for (const auto& c : cases) EXPECT_EQ(apple_key_code(c.vk), c.code) << c.vk;
}

TEST(KeyTranslation, KeysWithoutTranslation) {
  // F1-F12, Home, End, PgUp, PgDn, Insert, keypad, modifiers, and the ends.
  for (std::uint16_t vk : {0x70, 0x7B, 0x24, 0x23, 0x21, 0x22, 0x2D, 0x60, 0x69, 0x6B, 0x10, 0x11, 0x12, 0x5B,
                           0x5C, 0xA0, 0x07, 0xDF, 0x00, 0xFFFF}) {
    EXPECT_FALSE(apple_key_code(vk)) << vk;
  }
}

TEST(KeyTranslation, ModifierMask) {
  EXPECT_EQ(modifier_mask_of(true, true, false, false), 3u);  // Ctrl+Shift(+Z gives 6)
  // The fourth flag alone is 8, so the third adds 15 - 3 - 8 = 4.
  EXPECT_EQ(modifier_mask_of(false, false, false, true), 8u);
  EXPECT_EQ(modifier_mask_of(true, true, true, true), 15u);
  EXPECT_EQ(apple_key_code(0x5A), 6);
}

}  // namespace
}  // namespace slatewing::host
