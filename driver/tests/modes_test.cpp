/*
 * Checks the driver's pure mode arithmetic without a device or the framework layer: which modes
 * are accepted, which is preferred, and how modes turn into signal timings and back into a refresh
 * rate.
 */
#include <gtest/gtest.h>

#include "driver/adapter.hpp"

using namespace slatewing::idd;

// Both sides run from 640 to 7680 and the refresh from 30 to 120. Each rejected row breaks one
// limit by one, and the last row shows that unknown flag bits do not reject a mode.
TEST(Modes, LimitsAreInclusive) {
  struct Case {
    ModeEntry mode;
    bool ok;
  } cases[] = {
      {{640, 640, 30, 0}, true},     {{7680, 7680, 120, 0}, true}, {{639, 1080, 60, 0}, false},
      {{1920, 7681, 60, 0}, false},  {{1920, 1080, 29, 0}, false}, {{1920, 1080, 121, 0}, false},
      {{1920, 639, 60, 0}, false},   {{7681, 1080, 60, 0}, false}, {{1920, 1080, 60, 0xFFFFFFFE}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mode_in_limits(c.mode), c.ok) << c.mode.width << "x" << c.mode.height << "@" << c.mode.refresh_hz;
}

// Bit 0 of the flags marks a preferred mode: 2 does not count, 3 does. With flags 2, 1, 1 the
// result is index 1, the first of the marked ones.
TEST(Modes, PreferredIsFirstFlaggedElseFirst) {
  EXPECT_FALSE(preferred_index({}).has_value());
  EXPECT_EQ(preferred_index({{1920, 1080, 60, 0}, {2388, 1668, 120, 0}}), 0u);
  EXPECT_EQ(preferred_index({{1920, 1080, 60, 2}, {2388, 1668, 120, 1}, {800, 800, 60, 1}}), 1u);
  EXPECT_EQ(preferred_index({{1920, 1080, 60, 3}}), 0u);
}

TEST(Modes, SignalInfoOfAMode) {
  auto s = signal_info({3840, 2160, 120, 1}, 1);
  EXPECT_EQ(s.pixelRate, 120ull * 3840 * 2160);  // needs 64 bits
  // Lines per second, 120 * 2160 = 259200, with no blanking since the total size equals the active
  // size.
  EXPECT_EQ(s.hSyncFreq.Numerator, 120u * 2160);
  EXPECT_EQ(s.hSyncFreq.Denominator, 1u);
  EXPECT_EQ(s.vSyncFreq.Numerator, 120u);
  EXPECT_EQ(s.vSyncFreq.Denominator, 1u);
  EXPECT_EQ(s.activeSize.cx, 3840u);
  EXPECT_EQ(s.activeSize.cy, 2160u);
  EXPECT_EQ(s.totalSize.cx, 3840u);
  EXPECT_EQ(s.totalSize.cy, 2160u);
  EXPECT_EQ(s.AdditionalSignalInfo.videoStandard, 255u);
  EXPECT_EQ(s.AdditionalSignalInfo.vSyncFreqDivider, 1u);
  EXPECT_EQ(s.scanLineOrdering, DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE);
  EXPECT_EQ(signal_info({640, 640, 30, 0}, 0).AdditionalSignalInfo.vSyncFreqDivider, 0u);
}

// The rate is numerator / (denominator * divider), rounded to the nearest whole number: 240 / (1 *
// 2) = 120. A zero numerator or denominator gives 60.
TEST(Modes, CommittedRefreshRounding) {
  struct Case {
    UINT32 num, den, divider, hz;
  } cases[] = {
      {60000, 1001, 0, 60},  // 59.94 Hz, divider 0 counts as 1
      {60000, 1001, 1, 60}, {120, 1, 1, 120}, {60, 0, 1, 60},  // no denominator
      {0, 1, 1, 60},                                          // zero rate
      {240, 1, 2, 120},     {145, 2, 1, 73},                   // 72.5 rounds up
  };
  for (const auto& c : cases) {
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO s{};
    s.vSyncFreq = {c.num, c.den};
    s.AdditionalSignalInfo.vSyncFreqDivider = c.divider;
    EXPECT_EQ(committed_refresh(s), c.hz) << c.num << "/" << c.den << " div " << c.divider;
  }
}
