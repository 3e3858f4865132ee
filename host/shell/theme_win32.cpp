#include <windows.h>
#include <dwmapi.h>

#include "host/shell/theme.hpp"

namespace slatewing::host {

std::uint32_t read_theme() noexcept {
  DWORD value = 1;
  DWORD size = sizeof value;
  const LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return theme_word_for(s == ERROR_SUCCESS ? std::optional<std::uint32_t>(value) : std::nullopt);
}

void apply_frame_theme(void* window, std::uint32_t word) noexcept {
  HWND hwnd = static_cast<HWND>(window);
  const DWORD dark = theme_is_dark(word) ? 1 : 0;
  DwmSetWindowAttribute(hwnd, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof dark);
  const DWORD round = 2;  // DWMWCP_ROUND
  DwmSetWindowAttribute(hwnd, 33 /* DWMWA_WINDOW_CORNER_PREFERENCE */, &round, sizeof round);
  const DWORD caption = theme_colorref(word);
  DwmSetWindowAttribute(hwnd, 35 /* DWMWA_CAPTION_COLOR */, &caption, sizeof caption);
  const MARGINS margins{0, 0, 1, 0};
  DwmExtendFrameIntoClientArea(hwnd, &margins);
}

}  // namespace slatewing::host
