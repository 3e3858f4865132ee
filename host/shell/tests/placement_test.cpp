/*
 * Checks window placement and theme words against hand-made values, without asking the system for
 * monitors or registry data. The placement cases go through place(), which fixes the default size
 * at 980x700 and the minimum at 760x520, so a case gives just saved bounds and monitors. The theme
 * test follows a registry number to its word and on to two colour forms.
 */
#include "host/shell/placement.hpp"

#include <gtest/gtest.h>

#include "host/shell/theme.hpp"

namespace slatewing::host {
namespace {

using B = WindowBounds;
using M = MonitorWorkArea;

B place(std::optional<B> saved, std::vector<M> monitors) {
  return place_window(saved, 980, 700, 760, 520, monitors);
}

// The first four numbers are edges, not sizes: kSecondary spans x 1920 to 3840.
const M kPrimary{0, 0, 1920, 1040, 96, true};
const M kSecondary{1920, 0, 3840, 1080, 96, false};

TEST(PlaceWindow, Cases) {
  struct Case {
    const char* what;
    std::optional<B> saved;
    std::vector<M> monitors;
    // Centring halves the spare room: (1920 - 980) / 2 = 470, (1040 - 700) / 2 = 170. A window at
    // x 1700, 1000 wide, has 220 columns on the primary and 780 on the secondary, so it moves to
    // 1920. At x 1420 both hold 500 and the primary wins, though listed second.
    B expected;
  } cases[] = {
      {"no monitor, no saved", std::nullopt, {}, {40, 40, 980, 700}},
      {"no monitor, saved kept", B{5, 6, 300, 200}, {}, {5, 6, 300, 200}},
      {"no monitor, saved too small", B{5, 6, 199, 200}, {}, {40, 40, 980, 700}},
      {"unusable monitor only", std::nullopt, {{10, 10, 10, 20, 96, true}}, {40, 40, 980, 700}},
      {"default centred", std::nullopt, {kPrimary}, {470, 170, 980, 700}},
      {"too narrow saved ignored", B{10, 10, 150, 600}, {kPrimary}, {470, 170, 980, 700}},
      {"unplugged monitor", B{5000, 100, 1000, 700}, {kPrimary}, {460, 170, 1000, 700}},
      {"partly left of the screen", B{-500, 100, 1000, 700}, {kPrimary}, {0, 100, 1000, 700}},
      {"top strip above work area", B{100, -60, 1000, 700}, {kPrimary}, {460, 170, 1000, 700}},
      {"grown to minimum", B{100, 100, 300, 200}, {kPrimary}, {100, 100, 760, 520}},
      {"more strip on secondary", B{1700, 100, 1000, 700}, {kPrimary, kSecondary}, {1920, 100, 1000, 700}},
      {"equal areas: primary wins", B{1420, 100, 1000, 700}, {kSecondary, {0, 0, 1920, 1080, 96, true}},
       {920, 100, 1000, 700}},
      {"overflowing saved ignored", B{2147483000, 0, 1000, 700}, {kPrimary}, {470, 170, 980, 700}},
  };
  for (const auto& c : cases) EXPECT_EQ(place(c.saved, c.monitors), c.expected) << c.what;
}

TEST(PlaceWindow, HighDpiScalesDefaultAndMinimumWithinTheWorkArea) {
  const M hi{0, 0, 3840, 2100, 144, true};
  // 144 DPI scales by 1.5: 980x700 becomes 1470x1050, with left (3840 - 1470) / 2 = 1185.
  EXPECT_EQ(place(std::nullopt, {hi}), (B{1185, 525, 1470, 1050}));
  EXPECT_EQ(place(B{0, 0, 300, 200}, {hi}), (B{0, 0, 1140, 780}));
  const M small{0, 0, 1280, 700, 144, true};
  EXPECT_EQ(place(std::nullopt, {small}), (B{0, 0, 1280, 700}));
  EXPECT_EQ(min_track_size(144), (MinTrackSize{1140, 780}));
  EXPECT_EQ(min_track_size(0), (MinTrackSize{760, 520}));
}

TEST(PlaceWindow, ParkedMinimisedRectangleIsNotTracked) {
  // Windows parks minimised windows at -32000 on both axes; one such coordinate alone is not
  // refused.
  EXPECT_FALSE(accept_window_rect({-32000, -32000, 160, 28}));
  EXPECT_TRUE(accept_window_rect({-32000, 10, 160, 28}));
  EXPECT_FALSE(accept_window_rect({0, 0, 0, 28}));
}

TEST(Theme, WordFromRegistryValue) {
  EXPECT_EQ(theme_word_for(std::nullopt), kLightThemeWord);
  EXPECT_EQ(theme_word_for(1u), kLightThemeWord);
  EXPECT_EQ(theme_word_for(7u), kLightThemeWord);
  EXPECT_EQ(theme_word_for(0u), kDarkThemeWord);
  // A COLORREF holds blue, green, red from high to low, so 0x1E1A1A reads #1a1a1e in CSS.
  EXPECT_EQ(theme_colorref(kLightThemeWord), 0xF6F4F4u);
  EXPECT_EQ(theme_colorref(kDarkThemeWord), 0x1E1A1Au);
  char css[8];
  theme_css_color(kDarkThemeWord, css);
  EXPECT_STREQ(css, "#1a1a1e");
}

}  // namespace
}  // namespace slatewing::host
