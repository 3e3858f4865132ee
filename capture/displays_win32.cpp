#include <windows.h>
// After windows.h, which it needs.
#include <shellscalingapi.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "base/utf8.hpp"
#include "capture/displays.hpp"

namespace slatewing::capture {

namespace {

// A fixed-size UTF-16 field up to its first NUL (or its declared length),
// unpaired surrogates replaced, white space trimmed.
template <std::size_t N>
std::string field_text(const wchar_t (&field)[N]) {
  const std::size_t len = ::wcsnlen(field, N);
  return std::string(utf8::trim(utf8::from_wide(std::wstring_view(field, len))));
}

std::vector<MonitorDevice> monitor_devices(const wchar_t* gdi_name) {
  std::vector<MonitorDevice> out;
  for (DWORD j = 0;; ++j) {
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    if (!::EnumDisplayDevicesW(gdi_name, j, &dd, EDD_GET_DEVICE_INTERFACE_NAME)) break;
    out.push_back({field_text(dd.DeviceString), field_text(dd.DeviceID), (dd.StateFlags & DISPLAY_DEVICE_ACTIVE) != 0});
  }
  return out;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
  auto& monitors = *reinterpret_cast<std::vector<MonitorFacts>*>(param);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
  MonitorFacts m;
  m.left = info.rcMonitor.left;
  m.top = info.rcMonitor.top;
  m.right = info.rcMonitor.right;
  m.bottom = info.rcMonitor.bottom;
  m.gdi_name = field_text(info.szDevice);
  m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  UINT dpi_x = 0, dpi_y = 0;
  if (SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
    m.dpi_x = dpi_x;
    m.dpi_y = dpi_y;
  }
  // The device name as Windows gave it, for the device query.
  const std::size_t len = ::wcsnlen(info.szDevice, CCHDEVICENAME);
  const std::wstring device(info.szDevice, len);
  m.devices = monitor_devices(device.c_str());
  monitors.push_back(std::move(m));
  return TRUE;
}

std::vector<AdapterFacts> adapters() {
  std::vector<AdapterFacts> out;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    if (!::EnumDisplayDevicesW(nullptr, i, &dd, 0)) break;
    out.push_back({field_text(dd.DeviceName), field_text(dd.DeviceString)});
  }
  return out;
}

std::vector<DISPLAYCONFIG_PATH_INFO> query_display_paths(UINT32 flags) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UINT32 path_count = 0, mode_count = 0;
    if (::GetDisplayConfigBufferSizes(flags, &path_count, &mode_count) != ERROR_SUCCESS || path_count == 0) return {};
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
    UINT32 got_paths = path_count, got_modes = mode_count;
    const LONG rc = ::QueryDisplayConfig(flags, &got_paths, paths.data(), &got_modes, modes.data(), nullptr);
    if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
    if (rc != ERROR_SUCCESS) return {};
    paths.resize(std::min(got_paths, path_count));
    return paths;
  }
  return {};
}

// The source's GDI name and the target monitor's path and friendly name.
std::optional<DisplayPathFacts> path_names(const DISPLAYCONFIG_PATH_INFO& path) {
  DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
  source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
  source.header.size = sizeof(source);
  source.header.adapterId = path.sourceInfo.adapterId;
  source.header.id = path.sourceInfo.id;
  if (::DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) return std::nullopt;
  DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
  target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
  target.header.size = sizeof(target);
  target.header.adapterId = path.targetInfo.adapterId;
  target.header.id = path.targetInfo.id;
  if (::DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) return std::nullopt;
  return DisplayPathFacts{field_text(source.viewGdiDeviceName), field_text(target.monitorDevicePath),
                          field_text(target.monitorFriendlyDeviceName)};
}

std::vector<DisplayPathFacts> display_paths(UINT32 flags, bool available_targets_only) {
  std::vector<DisplayPathFacts> out;
  for (const auto& path : query_display_paths(flags)) {
    if (available_targets_only && !path.targetInfo.targetAvailable) continue;
    if (auto names = path_names(path)) out.push_back(std::move(*names));
  }
  return out;
}

}  // namespace

DisplayFacts gather_display_facts() {
  DisplayFacts facts;
  const DPI_AWARENESS_CONTEXT previous = ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&facts.monitors));
  if (previous != nullptr && previous != reinterpret_cast<DPI_AWARENESS_CONTEXT>(-1))
    ::SetThreadDpiAwarenessContext(previous);
  facts.adapters = adapters();
  facts.active_paths = display_paths(QDC_ONLY_ACTIVE_PATHS, false);
  facts.all_paths = display_paths(QDC_ALL_PATHS, true);
  return facts;
}

}  // namespace slatewing::capture
