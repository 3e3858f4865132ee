/*
 * Chooses the rectangle a window opens with from its saved bounds and the monitors' work areas.
 * place_window drops empty work areas, then scores the saved rectangle against each one left. The
 * best match has the window clamped into it; with no match the window is centred on the primary
 * monitor, or on the first usable one if none is primary. Edges are computed in 64 bits and cut
 * back by sat, so coordinates near the 32-bit limits do not wrap.
 */
#include "host/shell/placement.hpp"

#include <algorithm>
#include <limits>

namespace slatewing::host {
namespace {

using i64 = std::int64_t;

std::int32_t sat(i64 v) {
  return static_cast<std::int32_t>(
      std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool usable(const MonitorWorkArea& m) { return m.left < m.right && m.top < m.bottom; }

// Besides a minimum size, the right and bottom edges must fit in 32 bits.
bool saved_usable(const WindowBounds& b) {
  if (b.width < 200 || b.height < 160) return false;
  const i64 r = i64{b.x} + b.width, d = i64{b.y} + b.height;
  return r <= std::numeric_limits<std::int32_t>::max() && d <= std::numeric_limits<std::int32_t>::max();
}

i64 work_width(const MonitorWorkArea& m) { return std::max<i64>(1, sat(i64{m.right} - m.left)); }
i64 work_height(const MonitorWorkArea& m) { return std::max<i64>(1, sat(i64{m.bottom} - m.top)); }

WindowBounds centred(const MonitorWorkArea& m, i64 w, i64 h) {
  const i64 ww = work_width(m), wh = work_height(m);
  return {sat(m.left + (ww - w) / 2), sat(m.top + (wh - h) / 2), sat(w), sat(h)};
}

}  // namespace

std::int64_t scale_for_dpi(std::int64_t v, std::uint32_t dpi) noexcept {
  const i64 d = dpi == 0 ? 96 : dpi;
  // Adding half the divisor rounds to nearest for values from zero up: 3 at 144 dpi is (432 + 48)
  // / 96 = 5.
  return (v * d + 48) / 96;
}

WindowBounds place_window(const std::optional<WindowBounds>& saved, std::int32_t default_width,
                          std::int32_t default_height, std::int32_t min_width, std::int32_t min_height,
                          const std::vector<MonitorWorkArea>& monitors) {
  std::vector<MonitorWorkArea> ms;
  for (const auto& m : monitors) {
    if (usable(m)) ms.push_back(m);
  }
  const bool have_saved = saved && saved_usable(*saved);
  if (ms.empty()) {
    // With no monitor to check against, usable saved bounds are returned unchanged.
    if (have_saved) return *saved;
    return {40, 40, default_width, default_height};
  }
  const MonitorWorkArea* base = &ms.front();
  for (const auto& m : ms) {
    if (m.primary) {
      base = &m;
      break;
    }
  }
  if (!have_saved) {
    const i64 w = std::min(scale_for_dpi(default_width, base->dpi), work_width(*base));
    const i64 h = std::min(scale_for_dpi(default_height, base->dpi), work_height(*base));
    return centred(*base, w, h);
  }

  const i64 x = saved->x, y = saved->y, w = saved->width, h = saved->height;
  const MonitorWorkArea* best = nullptr;
  i64 best_strip = 0, best_area = 0;
  for (const auto& m : ms) {
    const i64 strip = std::max<i64>(1, std::min(h, scale_for_dpi(52, m.dpi)));
    const i64 ox = std::min<i64>(m.right, x + w) - std::max<i64>(m.left, x);
    const i64 oy = std::min<i64>(m.bottom, y + h) - std::max<i64>(m.top, y);
    const i64 os = std::min<i64>(m.bottom, y + strip) - std::max<i64>(m.top, y);
    // Each threshold is capped by the window's and the monitor's own size, so small ones can still
    // qualify. At 96 dpi a 980 x 700 window needs 200 columns, 120 rows and 26 of its 52 strip
    // rows on the monitor.
    const bool qualifies = ox > 0 && os > 0 && ox >= std::min({w, scale_for_dpi(200, m.dpi), work_width(m)}) &&
                           oy >= std::min({h, scale_for_dpi(120, m.dpi), work_height(m)}) &&
                           os >= std::min({strip, std::max<i64>(16, strip / 2), work_height(m)});
    if (!qualifies) continue;
    const i64 strip_area = ox * os, area = ox * oy;
    // The visible strip decides before the total area, so a monitor showing more of the top edge
    // wins over one showing more of the body. On a full tie the earlier monitor stays unless only
    // the later one is primary.
    const bool better = !best || strip_area > best_strip || (strip_area == best_strip && area > best_area) ||
                        (strip_area == best_strip && area == best_area && m.primary && !best->primary);
    if (better) {
      best = &m;
      best_strip = strip_area;
      best_area = area;
    }
  }
  if (best) {
    // Only the minimum is scaled; the saved size is taken as it is. The work area is applied last
    // and so wins over the minimum.
    const i64 W = std::min(std::max(w, scale_for_dpi(min_width, best->dpi)), work_width(*best));
    const i64 H = std::min(std::max(h, scale_for_dpi(min_height, best->dpi)), work_height(*best));
    // On a work area from 0 to 1920, a window 980 wide saved at x = 1500 moves to 940.
    const i64 nx = std::clamp<i64>(x, best->left, std::max<i64>(best->left, i64{best->right} - W));
    const i64 ny = std::clamp<i64>(y, best->top, std::max<i64>(best->top, i64{best->bottom} - H));
    return {sat(nx), sat(ny), sat(W), sat(H)};
  }
  const i64 W = std::min(std::max(w, scale_for_dpi(min_width, base->dpi)), work_width(*base));
  const i64 H = std::min(std::max(h, scale_for_dpi(min_height, base->dpi)), work_height(*base));
  return centred(*base, W, H);
}

bool accept_window_rect(const WindowBounds& r) noexcept {
  // Both coordinates must be far negative to be refused, so a window far out on one axis only is
  // still accepted.
  return r.width > 0 && r.height > 0 && !(r.x < -29999 && r.y < -29999);
}

}  // namespace slatewing::host
