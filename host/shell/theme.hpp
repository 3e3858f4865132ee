#pragma once
// The theme word: bit 0 dark, bits 8 to 31 the caption and backdrop colour
// as 0x00BBGGRR. The same colour is the window's background and the page's
// backdrop, so nothing flashes white while the page loads.

#include <cstdint>
#include <optional>

namespace slatewing::host {

inline constexpr std::uint32_t kLightThemeWord = 0xF6F4F400;
inline constexpr std::uint32_t kDarkThemeWord = 0x1E1A1A01;

// AppsUseLightTheme as read (nullopt when it could not be read): only a
// read 0 is dark.
constexpr std::uint32_t theme_word_for(std::optional<std::uint32_t> apps_use_light_theme) noexcept {
  return apps_use_light_theme && *apps_use_light_theme == 0 ? kDarkThemeWord : kLightThemeWord;
}
constexpr bool theme_is_dark(std::uint32_t word) noexcept { return (word & 1u) != 0; }
constexpr std::uint32_t theme_colorref(std::uint32_t word) noexcept { return word >> 8; }
// "#rrggbb" for the page.
void theme_css_color(std::uint32_t word, char (&out)[8]) noexcept;

struct MinTrackSize {
  std::int32_t width = 0, height = 0;
  bool operator==(const MinTrackSize&) const = default;
};
// 760 x 520 at 96 DPI, scaled to the window's DPI (0 counting as 96).
MinTrackSize min_track_size(std::uint32_t dpi) noexcept;

#ifdef _WIN32
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize,
// AppsUseLightTheme; unreadable means light.
std::uint32_t read_theme() noexcept;
// Dark mode, round corners, caption colour and a one-pixel frame extension,
// each failure ignored.
void apply_frame_theme(void* window, std::uint32_t word) noexcept;
#endif

}  // namespace slatewing::host
