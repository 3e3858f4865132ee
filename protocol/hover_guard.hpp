#pragma once
// Drops the stray hover sample a pencil reports right after it lifts: the
// tablet can place the first hover back near where the stroke began, which
// would flick the Windows cursor across the canvas. A hover within the window
// after a lift that lands nearer the stroke's start than its end, and farther
// from the end than `kRatio` of the stroke's length, is judged stray.
//
// Points are desktop coordinates; times are the sample timestamps in ns.
// A plain value: not thread-safe, kept with the pen injector's state.

#include <cstdint>
#include <optional>

#include "protocol/core.hpp"

namespace slatewing::protocol {

class HoverGuard {
 public:
  static constexpr std::uint64_t kWindowNs = 300'000'000;
  static constexpr double kRatio = 0.6;

  // A contact begins at `p`: stroke start, last contact and last position
  // become `p` and the stroke length 0. An earlier lift time is kept.
  void begin_stroke(Point p) noexcept;

  // The contact moved to `p`: last contact and last position become `p`, and
  // with a stroke start the stroke length is the straight distance to it.
  void drag(Point p) noexcept;

  // As `drag`, and the contact lifted at `t_ns`.
  void lift(Point p, std::uint64_t t_ns) noexcept;

  // A hover at `p`: nothing when stray (the guard is left unchanged);
  // otherwise `p`, which becomes the last position.
  std::optional<Point> filter(Point p, std::uint64_t t_ns) noexcept;

  // Where the pencil was last seen, in contact or hovering.
  std::optional<Point> last_position() const noexcept { return last_position_; }

  // Forgets everything (a new target, the end of a session).
  void clear() noexcept { *this = HoverGuard{}; }

 private:
  std::optional<Point> stroke_start_;
  std::optional<Point> last_contact_;
  std::optional<std::uint64_t> lift_time_ns_;
  std::optional<Point> last_position_;
  double stroke_length_ = 0;
};

}  // namespace slatewing::protocol
