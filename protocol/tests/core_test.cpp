/*
 * Checks the pure functions and small classes of the core header with fixed inputs and expected
 * values worked out by hand. Pen mapping comes first: a monitor and viewport are validated, and
 * the resulting mapping turns unit-square points into pixels. Viewport normalizing, zooming and
 * aspect fitting follow, then pressure curves, which are built from control points before they are
 * evaluated. The smoother tests come last and depend on call order, because each sample is blended
 * with the previous output until a reset.
 */
#include "protocol/core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace slatewing::protocol;

namespace {
// Used as input alone: NaN compares unequal to itself, so it could not serve as an expected value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expect_viewport(const Viewport& v, double x, double y, double w, double h) {
  EXPECT_NEAR(v.x, x, 1e-12);
  EXPECT_NEAR(v.y, y, 1e-12);
  EXPECT_NEAR(v.width, w, 1e-12);
  EXPECT_NEAR(v.height, h, 1e-12);
}
}  // namespace

TEST(Core, ClampUnit) {
  EXPECT_EQ(clamp_unit(kNaN), 0);
  // Positive infinity gives 0, not 1, so non-finite input is told apart from input that is merely
  // too large.
  EXPECT_EQ(clamp_unit(kInf), 0);
  EXPECT_EQ(clamp_unit(-0.5), 0);
  EXPECT_EQ(clamp_unit(1.5), 1);
  EXPECT_EQ(clamp_unit(0.25), 0.25);
  EXPECT_EQ(clamp_unit(Point{2, -1}), (Point{1, 0}));
}

TEST(Core, PenMappingValidation) {
  // The 1e20 row fails because 1e20 + 1 rounds back to 1e20 in a double, leaving a right edge
  // equal to the left one. A negative origin is valid.
  const MonitorRect ok{0, 0, 1920, 1080};
  EXPECT_TRUE(validate_pen_mapping(ok));
  struct Case {
    MonitorRect m;
    std::optional<Viewport> v;
    std::optional<PenMappingError> error;
  } cases[] = {
      {{0, 0, 0, 1080}, std::nullopt, PenMappingError::InvalidDisplayBounds},
      {{kNaN, 0, 10, 10}, std::nullopt, PenMappingError::InvalidDisplayBounds},
      {{1e20, 0, 1, 10}, std::nullopt, PenMappingError::InvalidDisplayBounds},  // width below x's resolution
      {{-1920, 0, 1920, 1080}, std::nullopt, std::nullopt},
      {ok, Viewport{0.5, 0.5, 0.6, 0.6}, PenMappingError::InvalidViewportRect},
      {ok, Viewport{-0.1, 0, 0.5, 0.5}, PenMappingError::InvalidViewportRect},
      {ok, Viewport{0, 0, 0, 1}, PenMappingError::InvalidViewportRect},
      {ok, Viewport{0, 0, kInf, 1}, PenMappingError::InvalidViewportRect},
      {ok, Viewport{0.5, 0.5, 0.5000005, 0.5}, std::nullopt},  // within the 1e-6 allowance
      {ok, Viewport{0.25, 0.25, 0.5, 0.5}, std::nullopt},
  };
  for (auto& c : cases) {
    auto r = validate_pen_mapping(c.m, c.v);
    if (c.error) {
      // ASSERT ends the test here, so error() is not read from a result that holds a value.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(Core, MapPointFullViewportClampsToLastPixel) {
  auto m = validate_pen_mapping({0, 0, 1920, 1080}).value();
  // 1 * 1920 would be column 1920, one past the last, so the result stops at 1919; 1080 likewise
  // becomes 1079.
  EXPECT_EQ(map_point(m, 1, 1), (Point{1919, 1079}));
  EXPECT_EQ(map_point(m, 0, 0), (Point{0, 0}));
  EXPECT_EQ(map_point(m, 0.5, 0.5), (Point{960, 540}));
  EXPECT_EQ(map_point(m, kNaN, 2), (Point{0, 1079}));
  // Sides of one pixel or less leave no room to move: the offset is 0 in both directions, not 0.5
  // - 1 = -0.5 for the height.
  auto tiny = validate_pen_mapping({100, 50, 1, 0.5}).value();
  EXPECT_EQ(map_point(tiny, 1, 1), (Point{100, 50}));
}

TEST(Core, MapPointGoesThroughAZoomedViewport) {
  // The tablet shows the lower-right quarter of a monitor placed right of the primary one.
  auto m = validate_pen_mapping({1920, 0, 1920, 1080}, Viewport{0.5, 0.5, 0.5, 0.5}).value();
  // The viewport starts at 0.5, so x is 0.5 * 1920 = 960 plus the monitor's own origin of 1920.
  EXPECT_EQ(map_point(m, 0, 0), (Point{1920 + 960, 540}));
  EXPECT_EQ(map_point(m, 0.5, 0.5), (Point{1920 + 960 + 480, 540 + 270}));
  EXPECT_EQ(map_point(m, 1, 1), (Point{1920 + 1919, 1079}));
  auto top_left = validate_pen_mapping({0, 0, 1000, 1000}, Viewport{0, 0, 0.25, 0.25}).value();
  // The last-pixel limit belongs to the monitor, not the viewport: 0.25 * 1000 = 250 stays 250
  // because it is well inside.
  EXPECT_EQ(map_point(top_left, 1, 1), (Point{250, 250}));
}

TEST(Core, NormalizeViewport) {
  // The size wins over the origin: 0.6 is kept and the origin moves back to 1 - 0.6 = 0.4. In the
  // rows below, a NaN minimum acts as 0.25 and a minimum of 5 is cut to 1.
  expect_viewport(normalize_viewport({0.5, 0.5, 0.6, 0.6}, 0.25), 0.4, 0.4, 0.6, 0.6);
  expect_viewport(normalize_viewport({kNaN, kNaN, kNaN, kNaN}, 0.25), 0, 0, 1, 1);
  expect_viewport(normalize_viewport({0.9, 0, 0.01, 0.01}, kNaN), 0.75, 0, 0.25, 0.25);
  expect_viewport(normalize_viewport({0, 0, 0.01, 0.01}, 5), 0, 0, 1, 1);
  expect_viewport(normalize_viewport({-1, 2, 0.5, 0.5}, 0), 0, 0.5, 0.5, 0.5);
}

TEST(Core, ZoomAndResize) {
  // 1 / 0.1 would be 10, but zoom stops at 4. With unequal sides the larger one decides, so 0.5 by
  // 0.25 gives 2.
  EXPECT_EQ(viewport_zoom({0, 0, 0.1, 0.1}), 4);
  EXPECT_EQ(viewport_zoom({0, 0, 1, 1}), 1);
  EXPECT_EQ(viewport_zoom({0, 0, 0.5, 0.25}), 2);
  EXPECT_EQ(viewport_zoom({0, 0, kNaN, 1}), 1);
  EXPECT_EQ(viewport_zoom({0, 0, 0, 0}), 1);
  // Current at half zoom keeps its origin; the base's size is scaled by 0.5.
  expect_viewport(resize_viewport({0.2, 0.3, 0.5, 0.4}, {0, 0, 1, 0.8}), 0.2, 0.3, 0.5, 0.4);
  // The zoom of 10 is capped at 4, giving a size of 0.25, and the origin moves from 0.9 to 0.75 to
  // fit.
  expect_viewport(resize_viewport({0.9, 0.9, 0.1, 0.1}, {0, 0, 1, 1}), 0.75, 0.75, 0.25, 0.25);
  // An invalid current viewport yields the base itself, origin included.
  expect_viewport(resize_viewport({0, 0, kNaN, 1}, {0.1, 0.1, 0.5, 0.5}), 0.1, 0.1, 0.5, 0.5);
  // Outside the unit square is invalid for zoom and resize as for mapping;
  // the far edges keep their rounding slack.
  const Viewport outside[] = {{0.5, 0.5, 0.6, 0.6}, {-0.1, 0, 0.5, 0.5}, {0, -1e-9, 0.5, 0.5}, {0.6, 0, 0.5, 0.2}};
  for (const Viewport& v : outside) {
    EXPECT_EQ(viewport_zoom(v), 1) << v.x << "," << v.y << "," << v.width << "," << v.height;
    EXPECT_FALSE(validate_pen_mapping({0, 0, 100, 100}, v));
    expect_viewport(resize_viewport(v, {0, 0, 1, 1}), 0, 0, 1, 1);
    // With the invalid rectangle as the base, it comes back unchanged.
    expect_viewport(resize_viewport({0, 0, 0.5, 0.5}, v), v.x, v.y, v.width, v.height);
  }
  // 0.5000005 + 0.5 passes 1 by 5e-7, inside the slack, so the zoom is still computed; the resize
  // below pulls the origin back to 0.5.
  EXPECT_EQ(viewport_zoom({0.5000005, 0, 0.5, 0.5}), 2);
  expect_viewport(resize_viewport({0.5000005, 0.5000005, 0.5, 0.5}, {0, 0, 1, 1}), 0.5, 0.5, 0.5, 0.5);
}

TEST(Core, AspectFitFillCropsTheDisplayFitShowsItWhole) {
  // The aspect ratios are 1.7778 and 1.3333, so filling shows 1.3333 / 1.7778 = 0.75 of the width,
  // centred at (1 - 0.75) / 2 = 0.125.
  expect_viewport(aspect_fit(1920, 1080, 2048, 1536, true), 0.125, 0, 0.75, 1);
  expect_viewport(aspect_fit(1920, 1080, 2048, 1536, false), 0, 0, 1, 1);
  // A portrait display on a landscape tablet crops top and bottom.
  expect_viewport(aspect_fit(1080, 1920, 1920, 1080, true), 0, (1 - 0.31640625) / 2, 1, 0.31640625);
  expect_viewport(aspect_fit(1920, 1080, 3840, 2160, true), 0, 0, 1, 1);
  // A zero dimension has no aspect ratio, so the whole display is shown.
  expect_viewport(aspect_fit(0, 1080, 2048, 1536, true), 0, 0, 1, 1);
  expect_viewport(aspect_fit(1920, 1080, 2048, 0, true), 0, 0, 1, 1);
}

TEST(Core, PressurePresetsAndCurves) {
  auto linear = build_pressure_curve(pressure_preset_points(0));
  EXPECT_NEAR(evaluate_pressure_curve(linear, 0.5), 0.5, 1e-9);
  auto identity = build_pressure_curve({});
  for (double p : {0.0, 0.1, 0.5, 0.93, 1.0}) EXPECT_DOUBLE_EQ(evaluate_pressure_curve(identity, p), p);
  EXPECT_EQ(evaluate_pressure_curve(identity, kNaN), 0);
  // An index past the presets falls back to preset 2.
  EXPECT_EQ(pressure_preset_points(2), pressure_preset_points(200));
  EXPECT_EQ(pressure_preset_points(1)[1], (PressureControlPoint{0.25, 0.45}));
  EXPECT_EQ(pressure_preset_points(3)[2], (PressureControlPoint{0.75, 0.55}));

  for (std::uint8_t preset : {0, 1, 2, 3}) {
    auto curve = build_pressure_curve(pressure_preset_points(preset));
    double last = 0;
    for (int i = 0; i <= 100; ++i) {
      double v = evaluate_pressure_curve(curve, i / 100.0);
      EXPECT_GE(v, last - 1e-12) << "monotone, preset " << int(preset);
      last = v;
    }
    // The curve must pass through its control points, not just near them.
    for (auto& p : pressure_preset_points(preset)) EXPECT_NEAR(evaluate_pressure_curve(curve, p.x), p.y, 1e-12);
  }
  EXPECT_GT(evaluate_pressure_curve(build_pressure_curve(pressure_preset_points(1)), 0.4), 0.5);  // light
  EXPECT_LT(evaluate_pressure_curve(build_pressure_curve(pressure_preset_points(3)), 0.4), 0.25);  // firm
}

TEST(Core, CurveConstructionSortsClampsAndCloses) {
  const PressureControlPoint unsorted[] = {{0.8, 0.2}, {kNaN, 0.5}, {0.4, 0.6}, {1.5, 2}};
  // The NaN x becomes 0 and (1.5, 2) becomes (1, 1). After sorting by x, the y of 0.2 at 0.8 is
  // raised to the 0.6 before it.
  auto c = build_pressure_curve(unsorted);
  ASSERT_EQ(c.points.size(), 4u);  // (0,0.5) is first so nothing is inserted; (1,1) closes it
  EXPECT_EQ(c.points[0], (PressureControlPoint{0, 0.5}));
  EXPECT_EQ(c.points[1], (PressureControlPoint{0.4, 0.6}));
  EXPECT_EQ(c.points[2], (PressureControlPoint{0.8, 0.6}));  // running maximum
  EXPECT_EQ(c.points[3], (PressureControlPoint{1, 1}));
  EXPECT_EQ(c.tangents.size(), 4u);
  const PressureControlPoint middle[] = {{0.5, 0.5}};
  auto m = build_pressure_curve(middle);
  ASSERT_EQ(m.points.size(), 3u);
  EXPECT_EQ(m.points.front(), (PressureControlPoint{0, 0}));
  EXPECT_EQ(m.points.back(), (PressureControlPoint{1, 1}));
  const PressureControlPoint two[] = {{0, 0.2}, {1, 0.6}};
  // Two points give a straight line: 0.2 + 0.5 * (0.6 - 0.2) = 0.4.
  EXPECT_NEAR(evaluate_pressure_curve(build_pressure_curve(two), 0.5), 0.4, 1e-12);
  // A steep step stays within its segment's values.
  const PressureControlPoint steep[] = {{0, 0}, {0.5, 0}, {0.5000000001, 1}, {1, 1}};
  auto s = build_pressure_curve(steep);
  for (int i = 0; i <= 20; ++i) {
    double v = evaluate_pressure_curve(s, i / 20.0);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
  }
}

TEST(Core, SmootherEngagesAfterTheFirstSample) {
  StrokeSmoother s(0.5);
  EXPECT_EQ(s.smooth(0, 0, 1'000'000'000), (Point{0, 0}));
  // Second sample 1/120 s later, 10 px away: factor 1 - 0.44 + speed bonus.
  const double dt = 1.0 / 120;
  const double speed = 10 / dt;
  // Speed is 1200 px/s, so the bonus is 0.75 * 1200 * 2.5e-4 = 0.225 and the factor 0.56 + 0.225 =
  // 0.785, putting p.x near 7.85.
  const double factor = 1 - 0.88 * 0.5 + std::min(0.5, 0.75 * speed * 2.5e-4);
  Point p = s.smooth(10, 0, 1'000'000'000 + 8'333'333);
  // The timestamp drops a fraction of a nanosecond from 1/120 s, hence the wider tolerance.
  EXPECT_NEAR(p.x, 10 * factor, 1e-3);
  EXPECT_LT(p.x, 10);
  // The next sample starts from the smoothed output, not from the raw point.
  Point q = s.smooth(10, 0, 1'000'000'000 + 16'666'666);
  EXPECT_GT(q.x, p.x);
  EXPECT_LT(q.x, 10);
  EXPECT_NEAR(q.x, p.x + (10 - p.x) * (1 - 0.44), 1e-9);  // raw point did not move: no speed bonus
}

TEST(Core, SmootherAmountLimits) {
  StrokeSmoother off(0);
  off.smooth(0, 0, 1);
  EXPECT_EQ(off.smooth(5, 5, 2), (Point{5, 5}));
  StrokeSmoother s;
  s.set_amount(kNaN);
  EXPECT_EQ(s.amount(), 0);
  s.set_amount(7);
  EXPECT_EQ(s.amount(), 1);
  s.smooth(0, 0, 0);
  Point p = s.smooth(100, 0, 0);  // no time: dt 1/120; fast move is capped at +0.5
  // The uncapped bonus would be 0.75 * 12000 * 2.5e-4 = 2.25; capped, the factor is 0.62 and x is
  // 62.
  EXPECT_NEAR(p.x, 100 * (1 - 0.88 + 0.5), 1e-9);
  // After a reset the next sample counts as a first one and passes through unblended.
  s.reset();
  EXPECT_EQ(s.smooth(3, 4, 10), (Point{3, 4}));
}
