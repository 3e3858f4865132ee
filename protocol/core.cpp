#include "protocol/core.hpp"

#include <algorithm>
#include <cmath>

namespace slatewing::protocol {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

double min_extent(double v) noexcept { return std::max(std::abs(v) * kEpsilon, 1e-9); }

bool finite(double a, double b, double c, double d) noexcept {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Finite, with a size, inside the unit square (with a little slack for
// rounding at the far edges). Mapping, zoom and resize share this rule.
bool valid(const Viewport& v) noexcept {
  return finite(v.x, v.y, v.width, v.height) && v.width > min_extent(v.x) && v.height > min_extent(v.y) &&
         v.x >= 0 && v.y >= 0 && v.x + v.width <= 1.000001 && v.y + v.height <= 1.000001;
}

double clamp_to_span(double value, double origin, double size) noexcept {
  if (size > 1) return std::clamp(value, origin, origin + size - 1);
  return origin;
}

}  // namespace

std::string_view to_string(PenMappingError e) noexcept {
  switch (e) {
    case PenMappingError::InvalidDisplayBounds: return "invalid display bounds";
    case PenMappingError::InvalidViewportRect: return "invalid viewport rectangle";
  }
  return "invalid pen mapping";
}

double clamp_unit(double v) noexcept {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

Point clamp_unit(Point p) noexcept { return {clamp_unit(p.x), clamp_unit(p.y)}; }

Result<PenMapping, PenMappingError> validate_pen_mapping(const MonitorRect& m, std::optional<Viewport> viewport) {
  if (!finite(m.x, m.y, m.width, m.height) || !(m.width > min_extent(m.x)) || !(m.height > min_extent(m.y)))
    return fail(PenMappingError::InvalidDisplayBounds);
  const Viewport v = viewport.value_or(kFullViewport);
  if (!valid(v)) return fail(PenMappingError::InvalidViewportRect);
  return PenMapping(m, v);
}

Point map_point(const PenMapping& mapping, double u, double v) noexcept {
  const MonitorRect& m = mapping.monitor();
  const Viewport& vp = mapping.viewport();
  u = clamp_unit(u);
  v = clamp_unit(v);
  const double px = m.x + m.width * (vp.x + vp.width * u);
  const double py = m.y + m.height * (vp.y + vp.height * v);
  return {clamp_to_span(px, m.x, m.width), clamp_to_span(py, m.y, m.height)};
}

Viewport normalize_viewport(Viewport v, double s) noexcept {
  s = std::isfinite(s) ? std::clamp(s, 1e-9, 1.0) : 0.25;
  const double w = std::clamp(std::isfinite(v.width) ? v.width : 1.0, s, 1.0);
  const double h = std::clamp(std::isfinite(v.height) ? v.height : 1.0, s, 1.0);
  const double x = std::clamp(std::isfinite(v.x) ? v.x : 0.0, 0.0, 1.0 - w);
  const double y = std::clamp(std::isfinite(v.y) ? v.y : 0.0, 0.0, 1.0 - h);
  return {x, y, w, h};
}

double viewport_zoom(const Viewport& v) noexcept {
  if (!valid(v)) return 1;
  return std::clamp(1.0 / std::max(v.width, v.height), 1.0, 4.0);
}

Viewport resize_viewport(const Viewport& current, const Viewport& base) noexcept {
  if (!valid(current) || !valid(base)) return base;
  const double scale = std::clamp(std::max(current.width, current.height), 0.25, 1.0);
  return normalize_viewport({current.x, current.y, base.width * scale, base.height * scale}, 1e-9);
}

Viewport aspect_fit(std::uint32_t dw, std::uint32_t dh, std::uint32_t tw, std::uint32_t th, bool fill) noexcept {
  if (!fill || dw == 0 || dh == 0 || tw == 0 || th == 0) return kFullViewport;
  const double display_aspect = static_cast<double>(dw) / dh;
  const double tablet_aspect = static_cast<double>(tw) / th;
  const double w = std::min(tablet_aspect / display_aspect, 1.0);
  const double h = std::min(display_aspect / tablet_aspect, 1.0);
  return {(1 - w) / 2, (1 - h) / 2, w, h};
}

std::array<PressureControlPoint, 4> pressure_preset_points(std::uint8_t preset) noexcept {
  switch (preset) {
    case 0: return {{{0, 0}, {0.33, 0.33}, {0.67, 0.67}, {1, 1}}};
    case 1: return {{{0, 0}, {0.25, 0.45}, {0.6, 0.82}, {1, 1}}};
    case 3: return {{{0, 0}, {0.4, 0.18}, {0.75, 0.55}, {1, 1}}};
    default: return {{{0, 0}, {0.3, 0.36}, {0.65, 0.72}, {1, 1}}};
  }
}

PressureCurve build_pressure_curve(std::span<const PressureControlPoint> input) {
  PressureCurve c;
  auto& pts = c.points;
  pts.reserve(input.size() + 2);
  for (const auto& p : input) pts.push_back({clamp_unit(p.x), clamp_unit(p.y)});
  std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  if (pts.empty()) {
    pts = {{0, 0}, {1, 1}};
  } else {
    if (pts.front().x > 0) pts.insert(pts.begin(), {0, 0});
    if (pts.back().x < 1) pts.push_back({1, 1});
  }
  for (std::size_t i = 1; i < pts.size(); ++i) pts[i].y = std::max(pts[i].y, pts[i - 1].y);

  const std::size_t n = pts.size();
  std::vector<double> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double gap = pts[k + 1].x - pts[k].x;
    d[k] = gap > 1e-9 ? (pts[k + 1].y - pts[k].y) / gap : 0;
  }
  auto& m = c.tangents;
  m.assign(n, 0);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = (d[k - 1] != 0 && d[k] != 0) ? (d[k - 1] + d[k]) / 2 : 0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (std::abs(d[k]) <= 1e-9) {
      m[k] = m[k + 1] = 0;
      continue;
    }
    const double a = m[k] / d[k], b = m[k + 1] / d[k];
    const double r = std::hypot(a, b);
    if (r > 3) {
      m[k] = 3 / r * a * d[k];
      m[k + 1] = 3 / r * b * d[k];
    }
  }
  return c;
}

double evaluate_pressure_curve(const PressureCurve& c, double p) noexcept {
  p = clamp_unit(p);
  const auto& pts = c.points;
  const std::size_t n = pts.size();
  if (n < 2 || c.tangents.size() != n) return p;
  if (p <= pts.front().x) return pts.front().y;
  if (p >= pts.back().x) return pts.back().y;
  std::size_t k = 0;
  while (k + 2 < n && p >= pts[k + 1].x) ++k;
  const double h = pts[k + 1].x - pts[k].x;
  const double y0 = pts[k].y, y1 = pts[k + 1].y;
  if (h <= 1e-9) return y1;
  const double t = (p - pts[k].x) / h;
  if (n == 2) return std::clamp(y0 + (y1 - y0) * t, 0.0, 1.0);
  const double t2 = t * t, t3 = t2 * t;
  const double v = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * c.tangents[k] + (-2 * t3 + 3 * t2) * y1 +
                   (t3 - t2) * h * c.tangents[k + 1];
  return std::clamp(v, y0, y1);
}

void StrokeSmoother::set_amount(double amount) noexcept { amount_ = clamp_unit(amount); }

void StrokeSmoother::reset() noexcept {
  previous_smoothed_.reset();
  previous_raw_.reset();
  previous_time_ns_ = 0;
}

Point StrokeSmoother::smooth(double x, double y, std::uint64_t t_ns) noexcept {
  Point out{x, y};
  if (previous_smoothed_ && amount_ > 1e-4) {
    double factor = 1 - 0.88 * amount_;
    if (previous_raw_) {
      double dt = 1.0 / 120;
      if (previous_time_ns_ != 0 && previous_time_ns_ < t_ns)
        dt = std::clamp(static_cast<double>(t_ns - previous_time_ns_) / 1e9, 1e-4, 0.1);
      const double speed = std::hypot(x - previous_raw_->x, y - previous_raw_->y) / dt;
      factor += std::min(0.5, (1 - amount_ / 2) * speed * 2.5e-4);
    }
    factor = std::min(factor, 1.0);
    out = {previous_smoothed_->x + (x - previous_smoothed_->x) * factor,
           previous_smoothed_->y + (y - previous_smoothed_->y) * factor};
  }
  // The output is the next sample's anchor; without this the smoother would
  // never have a previous point and would pass every sample through.
  previous_smoothed_ = out;
  previous_raw_ = Point{x, y};
  previous_time_ns_ = t_ns;
  return out;
}

}  // namespace slatewing::protocol
