#include "protocol/hover_guard.hpp"

#include <gtest/gtest.h>

using namespace slatewing::protocol;

namespace {
constexpr std::uint64_t kLift = 1'000'000'000;
constexpr std::uint64_t kMs = 1'000'000;

// A stroke from (0, 0) to (100, 0), lifted at kLift.
HoverGuard lifted_stroke() {
  HoverGuard g;
  g.begin_stroke({0, 0});
  g.drag({50, 0});
  g.lift({100, 0}, kLift);
  return g;
}
}  // namespace

TEST(HoverGuard, JudgesHoversAfterALift) {
  struct Case {
    Point hover;
    std::uint64_t t;
    bool kept;
  } cases[] = {
      {{10, 0}, kLift + 100 * kMs, false},      // back at the start, soon after the lift
      {{10, 0}, kLift + 300 * kMs, false},      // the window's last instant still counts
      {{10, 0}, kLift + 300 * kMs + 1, true},   // after the window
      {{10, 0}, kLift - 1, true},               // stamped before the lift
      {{95, 0}, kLift + 10 * kMs, true},        // near where it lifted
      {{45, 0}, kLift + 10 * kMs, true},        // nearer the start, but within 0.6 of the length from the end
      {{35, 0}, kLift + 10 * kMs, false},       // nearer the start and beyond 0.6 of the length
      {{50, 80}, kLift + 10 * kMs, true},       // equally far from both ends
  };
  for (const auto& c : cases) {
    HoverGuard g = lifted_stroke();
    auto r = g.filter(c.hover, c.t);
    EXPECT_EQ(r.has_value(), c.kept) << c.hover.x << "," << c.hover.y << " at " << c.t;
    EXPECT_EQ(g.last_position(), (c.kept ? c.hover : Point{100, 0}));
  }
}

TEST(HoverGuard, NeedsAStrokeWithLengthAndALift) {
  HoverGuard never_touched;
  EXPECT_TRUE(never_touched.filter({10, 0}, kLift));

  HoverGuard no_length;
  no_length.begin_stroke({100, 0});
  no_length.lift({100, 0}, kLift);
  EXPECT_TRUE(no_length.filter({-500, 0}, kLift + kMs));

  HoverGuard lift_only;  // a lift without a stroke start (the contact began elsewhere)
  lift_only.lift({100, 0}, kLift);
  EXPECT_TRUE(lift_only.filter({0, 0}, kLift + kMs));

  HoverGuard not_lifted;
  not_lifted.begin_stroke({0, 0});
  not_lifted.drag({100, 0});
  EXPECT_TRUE(not_lifted.filter({0, 0}, kLift));

  HoverGuard cleared = lifted_stroke();
  cleared.clear();
  EXPECT_FALSE(cleared.last_position());
  EXPECT_TRUE(cleared.filter({0, 0}, kLift + kMs));
}

TEST(HoverGuard, NewStrokeKeepsTheLiftTime) {
  HoverGuard g = lifted_stroke();
  g.begin_stroke({200, 0});
  g.drag({300, 0});  // length 100 again, still within the first lift's window
  EXPECT_FALSE(g.filter({210, 0}, kLift + kMs));
  EXPECT_EQ(g.last_position(), (Point{300, 0}));
}
