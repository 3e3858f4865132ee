#pragma once
// Where the window opens: saved bounds are trusted only when enough of the
// window and of its top strip would show on one of the current monitors;
// otherwise the window keeps its size, centred on the primary monitor.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/settings/settings_file.hpp"

namespace slatewing::host {

struct MonitorWorkArea {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // without task bars
  std::uint32_t dpi = 96;
  bool primary = false;
  bool operator==(const MonitorWorkArea&) const = default;
};

inline constexpr std::int32_t kDefaultWindowWidth = 980;
inline constexpr std::int32_t kDefaultWindowHeight = 700;
inline constexpr std::int32_t kMinWindowWidth = 760;
inline constexpr std::int32_t kMinWindowHeight = 520;

// (v * dpi + 48) / 96, dpi 0 counting as 96.
std::int64_t scale_for_dpi(std::int64_t v, std::uint32_t dpi) noexcept;

WindowBounds place_window(const std::optional<WindowBounds>& saved, std::int32_t default_width,
                          std::int32_t default_height, std::int32_t min_width, std::int32_t min_height,
                          const std::vector<MonitorWorkArea>& monitors);

// The rectangle as read back from Windows is worth tracking: a size, and not
// the parking place of a minimised window.
bool accept_window_rect(const WindowBounds& rect) noexcept;

#ifdef _WIN32
// EnumDisplayMonitors: work area, effective DPI (96 when unknown), primary.
std::vector<MonitorWorkArea> collect_monitors();
#endif

}  // namespace slatewing::host
