// Enumeration against the real Win32 display functions (Wine + Xvfb in the
// test suite: one X screen, so one monitor).

#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>

#include "base/utf8.hpp"
#include "capture/displays.hpp"

using namespace slatewing::capture;

TEST(DisplaysWin32, OneMonitorWithALastingId) {
  const DisplayFacts facts = gather_display_facts();
  // What the system reports, for the record.
  for (const auto& m : facts.monitors) {
    std::cout << "monitor " << m.gdi_name << " " << m.left << "," << m.top << " " << (m.right - m.left) << "x"
              << (m.bottom - m.top) << " primary=" << m.primary << " dpi=" << m.dpi_x << "x" << m.dpi_y << "\n";
    for (const auto& d : m.devices)
      std::cout << "  device '" << d.device_string << "' id='" << d.device_id << "' active=" << d.active << "\n";
  }
  for (const auto& a : facts.adapters) std::cout << "adapter " << a.device_name << " '" << a.device_string << "'\n";
  for (const auto& p : facts.active_paths)
    std::cout << "active path " << p.source_gdi_name << " -> '" << p.monitor_path << "' '" << p.friendly_name << "'\n";
  for (const auto& p : facts.all_paths)
    std::cout << "path " << p.source_gdi_name << " -> '" << p.monitor_path << "' '" << p.friendly_name << "'\n";

  const auto first = enumerate_displays();
  ASSERT_EQ(first.size(), 1u);
  const DisplayInfo& d = first[0];
  std::cout << "display id='" << d.id << "' name='" << d.name << "' gdi='" << d.gdi_name << "' adapter='"
            << d.adapter_name << "' " << d.x << "," << d.y << " " << d.width << "x" << d.height << " dpi " << d.dpi_x
            << " scale " << d.scale << "\n";
  EXPECT_NE(d.id, default_display().id) << "Windows reported no usable monitor";
  EXPECT_FALSE(is_provisional_id(d)) << d.id;
  EXPECT_TRUE(d.is_primary);
  EXPECT_FALSE(d.is_own_virtual);
  EXPECT_FALSE(d.name.empty());
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_GE(d.width, 640u);
  EXPECT_GE(d.height, 480u);
  EXPECT_GE(d.dpi_x, 96u);
  EXPECT_GE(d.scale, 1.0);

  // The mode of the monitor it names: the same size, at a refresh rate.
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  const auto gdi = slatewing::utf8::to_wide(d.gdi_name);
  ASSERT_TRUE(gdi);
  ASSERT_TRUE(::EnumDisplaySettingsExW(gdi->c_str(), ENUM_CURRENT_SETTINGS, &mode, 0));
  std::cout << "current mode " << mode.dmPelsWidth << "x" << mode.dmPelsHeight << " @ " << mode.dmDisplayFrequency
            << " Hz\n";
  EXPECT_EQ(mode.dmPelsWidth, d.width);
  EXPECT_EQ(mode.dmPelsHeight, d.height);
  // 0 and 1 mean the hardware's default rate (Wine reports 0 under Xvfb).
  const DWORD hz = mode.dmDisplayFrequency;
  EXPECT_TRUE(hz <= 1 || (hz >= 23 && hz <= 1000)) << hz;

  // Stable: a second enumeration names the same monitor the same way.
  EXPECT_EQ(enumerate_displays(), first);
  EXPECT_EQ(find_display(), std::nullopt);
}
