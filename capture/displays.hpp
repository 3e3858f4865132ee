#pragma once
// The monitors of the Windows desktop, one DisplayInfo each.
//
// Every call enumerates afresh; nothing is kept. Each monitor gets a lasting
// identifier (its device interface path where Windows gives one), a readable
// name, and the flag that marks this program's own virtual monitor (the one
// the virtual display driver adds in Extend mode). Virtual monitors of other
// products are left out, the list is ordered (primary first, then left to
// right, top to bottom) and identifiers are made unique. A list from here is
// never empty and no record has an empty name. Writes no log lines.
//
// Windows gathers the raw facts (gather_display_facts, in displays_win32.cpp:
// monitor rectangles, device entries, display-configuration paths); turning
// them into records is portable and tested natively. Off Windows there are
// no monitors, so the list is the default display alone.
//
// Callers compare identifiers byte for byte; only this module compares them
// ignoring case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slatewing::capture {

struct DisplayInfo {
  std::string id;             // unique within one list
  std::string name;           // readable; never empty in a returned list
  std::string gdi_name;       // e.g. "\\.\DISPLAY1"
  std::string adapter_name;   // device string of the adapter driving gdi_name; may be empty
  double scale = 1.0;         // dpi_x / 96 in 0.5..=8.0
  std::int32_t x = 0, y = 0;  // top-left corner, virtual-screen pixels
  std::uint32_t width = 1, height = 1;
  std::uint32_t dpi_x = 96, dpi_y = 96;  // effective DPI; 96 when unknown
  bool is_primary = false;
  bool is_own_virtual = false;  // this program's own virtual monitor

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// What the pen mapping needs of a display.
struct DisplayGeometry {
  std::string id;
  double x = 0, y = 0, width = 0, height = 0, scale = 1;
  friend bool operator==(const DisplayGeometry&, const DisplayGeometry&) = default;
};

inline constexpr std::string_view kOwnVirtualDisplayName = "Slatewing Orlen Virtual Display";

// All monitors, the own virtual monitor left out unless it is the only one.
std::vector<DisplayInfo> enumerate_displays();
// The own virtual monitor, first in list order, or nothing.
std::optional<DisplayInfo> find_display();

// The post-processing of every enumeration (also for the duplication's own).
std::vector<DisplayInfo> normalize_display_list(std::vector<DisplayInfo> list, bool include_own_virtual);

// Substring tests on the ASCII-lower-cased adapter name, name and id.
bool is_own_virtual_display(std::string_view adapter_name, std::string_view name, std::string_view id);
// False for the own virtual monitor.
bool is_foreign_virtual_display(std::string_view adapter_name, std::string_view name, std::string_view id);

// The id is not yet lasting (the GDI name in any letter case, a "\\.\" path,
// or the "win-rect:" form): Windows reports the device path a little later.
bool is_provisional_id(const DisplayInfo& display);

// The record used when Windows reports no usable monitor.
DisplayInfo default_display();
DisplayGeometry display_geometry(const DisplayInfo& display);

// ---- raw facts, as Windows reports them (strings converted and trimmed)

// One entry of EnumDisplayDevicesW(gdi_name, j, EDD_GET_DEVICE_INTERFACE_NAME).
struct MonitorDevice {
  std::string device_string;
  std::string device_id;  // the device interface path
  bool active = false;    // DISPLAY_DEVICE_ACTIVE
};

// One monitor of EnumDisplayMonitors with GetMonitorInfoW.
struct MonitorFacts {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::string gdi_name;
  bool primary = false;
  std::uint32_t dpi_x = 0, dpi_y = 0;  // GetDpiForMonitor; 0 when it failed
  std::vector<MonitorDevice> devices;
};

// One display adapter of EnumDisplayDevicesW(null, i, 0).
struct AdapterFacts {
  std::string device_name;
  std::string device_string;
};

// A display-configuration path whose source and target names could be read.
struct DisplayPathFacts {
  std::string source_gdi_name;  // viewGdiDeviceName
  std::string monitor_path;     // monitorDevicePath
  std::string friendly_name;    // monitorFriendlyDeviceName
};

struct DisplayFacts {
  std::vector<MonitorFacts> monitors;
  std::vector<AdapterFacts> adapters;
  std::vector<DisplayPathFacts> active_paths;  // QDC_ONLY_ACTIVE_PATHS
  std::vector<DisplayPathFacts> all_paths;     // QDC_ALL_PATHS, available targets only
};

// Under per-monitor DPI awareness (v2) for the call, so rectangles are
// physical pixels; the thread's previous awareness is restored.
DisplayFacts gather_display_facts();

// One record per monitor with a non-empty rectangle, not yet normalised.
std::vector<DisplayInfo> displays_from_facts(const DisplayFacts& facts);

}  // namespace slatewing::capture
