#pragma once
// Viewport geometry and pressure curves: the pure numeric core shared by the
// session, the pen injector and the capture pipeline. Every operation works
// on its arguments only; bad input is replaced by the documented defaults,
// and only pen-mapping validation reports an error.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace slatewing::protocol {

// The part of a monitor that the tablet shows, as fractions of the monitor.
struct Viewport {
  double x = 0, y = 0, width = 1, height = 1;
  bool operator==(const Viewport&) const = default;
};
inline constexpr Viewport kFullViewport{0, 0, 1, 1};

// A monitor in desktop pixels.
struct MonitorRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MonitorRect&) const = default;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

enum class PenMappingError : std::uint8_t { InvalidDisplayBounds, InvalidViewportRect };
std::string_view to_string(PenMappingError e) noexcept;

// A monitor and a viewport, both checked; only validate_pen_mapping builds one.
class PenMapping {
 public:
  const MonitorRect& monitor() const { return monitor_; }
  const Viewport& viewport() const { return viewport_; }

 private:
  friend Result<PenMapping, PenMappingError> validate_pen_mapping(const MonitorRect&, std::optional<Viewport>);
  PenMapping(const MonitorRect& m, const Viewport& v) : monitor_(m), viewport_(v) {}
  MonitorRect monitor_;
  Viewport viewport_;
};

struct PressureControlPoint {
  double x = 0, y = 0;
  bool operator==(const PressureControlPoint&) const = default;
};

// Sorted, non-decreasing control points with one Hermite tangent each.
struct PressureCurve {
  std::vector<PressureControlPoint> points;
  std::vector<double> tangents;
};

// Non-finite gives 0; others are clamped to [0, 1].
double clamp_unit(double v) noexcept;
Point clamp_unit(Point p) noexcept;

// A missing viewport means the full viewport.
Result<PenMapping, PenMappingError> validate_pen_mapping(const MonitorRect& monitor,
                                                         std::optional<Viewport> viewport = std::nullopt);

// Normalized tablet point (u, v) -> desktop pixel, through the viewport:
// (u, v) is a position inside the shown part of the monitor.
Point map_point(const PenMapping& mapping, double u, double v) noexcept;

Viewport normalize_viewport(Viewport viewport, double min_size) noexcept;

// 1 / max(width, height) clamped to [1, 4]; 1 for a viewport that
// validate_pen_mapping would refuse.
double viewport_zoom(const Viewport& viewport) noexcept;

// `base` scaled by the zoom of `current`, kept at `current`'s origin; `base`
// unchanged when either is a viewport that validate_pen_mapping would refuse.
Viewport resize_viewport(const Viewport& current, const Viewport& base) noexcept;

// The part of a display (display_w x display_h) that a tablet
// (tablet_w x tablet_h) shows: with `fill`, the centred crop of the display
// with the tablet's aspect ratio (no bars); without it, the whole display.
Viewport aspect_fit(std::uint32_t display_w, std::uint32_t display_h, std::uint32_t tablet_w,
                    std::uint32_t tablet_h, bool fill) noexcept;

// Presets 0 linear, 1 light, 2 standard (and every unknown value), 3 firm.
std::array<PressureControlPoint, 4> pressure_preset_points(std::uint8_t preset) noexcept;

PressureCurve build_pressure_curve(std::span<const PressureControlPoint> points);
double evaluate_pressure_curve(const PressureCurve& curve, double p) noexcept;

// Pulls each pen sample toward the previous smoothed one; fast strokes
// follow the pen more closely.
class StrokeSmoother {
 public:
  explicit StrokeSmoother(double amount = 0) { set_amount(amount); }
  void set_amount(double amount) noexcept;
  double amount() const noexcept { return amount_; }
  Point smooth(double x, double y, std::uint64_t t_ns) noexcept;
  void reset() noexcept;

 private:
  std::optional<Point> previous_smoothed_;
  std::optional<Point> previous_raw_;
  double amount_ = 0;
  std::uint64_t previous_time_ns_ = 0;
};

}  // namespace slatewing::protocol
