/*
 * Tracks one stroke's start, last contact and straight length, then tests hovers against them. A
 * stroke calls begin_stroke, drag, lift in that order.
 */
#include "protocol/hover_guard.hpp"

#include <cmath>

namespace slatewing::protocol {

namespace {
double distance(Point a, Point b) noexcept { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

void HoverGuard::begin_stroke(Point p) noexcept {
  stroke_start_ = last_contact_ = last_position_ = p;
  stroke_length_ = 0;
}

void HoverGuard::drag(Point p) noexcept {
  last_contact_ = last_position_ = p;
  if (stroke_start_) stroke_length_ = distance(*stroke_start_, p);
}

void HoverGuard::lift(Point p, std::uint64_t t_ns) noexcept {
  drag(p);
  lift_time_ns_ = t_ns;
}

std::optional<Point> HoverGuard::filter(Point p, std::uint64_t t_ns) noexcept {
  if (lift_time_ns_ && stroke_start_ && last_contact_ && stroke_length_ > 1e-6 && t_ns >= *lift_time_ns_ &&
      t_ns - *lift_time_ns_ <= kWindowNs) {
    const double from_end = distance(p, *last_contact_);
    // After a stroke from (0,0) to (100,0), a hover at (10,0) is 10 from the start and 90 from the
    // end, above 60, so it is dropped.
    if (from_end > distance(p, *stroke_start_) && from_end > kRatio * stroke_length_) return std::nullopt;
  }
  last_position_ = p;
  return p;
}

}  // namespace slatewing::protocol
