/*
 * Looks up iPad model identifiers and expects the display name for listed ones, after trimming
 * surrounding white space, and no name for the rest.
 */
#include "protocol/tablet_models.hpp"

#include <gtest/gtest.h>

using slatewing::protocol::ipad_model_name;

TEST(TabletModels, KnownNames) {
  EXPECT_EQ(ipad_model_name(" iPad13,8 "), "iPad Pro 12.9\" (M1)");
  EXPECT_EQ(ipad_model_name("iPad8,10"), "iPad Pro 11\" (2020)");
  EXPECT_EQ(ipad_model_name("iPad8,1"), "iPad Pro 11\" (2018)");
  EXPECT_EQ(ipad_model_name("iPad8,8"), "iPad Pro 12.9\" (2018)");
  EXPECT_EQ(ipad_model_name("iPad13,11"), "iPad Pro 12.9\" (M1)");
  EXPECT_EQ(ipad_model_name("iPad13,19"), "iPad (10th gen)");
  EXPECT_EQ(ipad_model_name("iPad16,6"), "iPad Pro 13\" (M4)");
  EXPECT_EQ(ipad_model_name("\tiPad7,11\n"), "iPad (7th gen)");
  EXPECT_EQ(ipad_model_name("iPad14,11"), "iPad Air 13\" (M2)");
}

TEST(TabletModels, UnknownOrMiscased) {
  // The rows cover a gap in the numbering, wrong case, an empty string, trailing text and a
  // lacking minor number, so prefix or case-blind lookups would fail.
  for (auto id : {"iPad13,3", "ipad13,8", "", "iPad13,8x", "iPad13", "iPad8,13"}) EXPECT_FALSE(ipad_model_name(id)) << id;
}
