#include "host/shell/theme.hpp"

#include "host/shell/placement.hpp"

namespace slatewing::host {

void theme_css_color(std::uint32_t word, char (&out)[8]) noexcept {
  constexpr char hex[] = "0123456789abcdef";
  const std::uint32_t c = theme_colorref(word);
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                               static_cast<std::uint8_t>((c >> 16) & 0xFF)};
  out[0] = '#';
  for (int i = 0; i < 3; ++i) {
    out[1 + 2 * i] = hex[rgb[i] >> 4];
    out[2 + 2 * i] = hex[rgb[i] & 0xF];
  }
  out[7] = '\0';
}

MinTrackSize min_track_size(std::uint32_t dpi) noexcept {
  return {static_cast<std::int32_t>(scale_for_dpi(kMinWindowWidth, dpi)),
          static_cast<std::int32_t>(scale_for_dpi(kMinWindowHeight, dpi))};
}

}  // namespace slatewing::host
