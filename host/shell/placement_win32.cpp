/*
 * Lists the monitors through EnumDisplayMonitors, which calls collect_monitor for each one and
 * hands it the address of the result vector as its LPARAM.
 */
#include <windows.h>
#include <shellscalingapi.h>

#include "host/shell/placement.hpp"

namespace slatewing::host {
namespace {

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& out = *reinterpret_cast<std::vector<MonitorWorkArea>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // TRUE continues the enumeration, so a monitor that cannot be read is left out without losing
  // the others.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  UINT dx = 0, dy = 0;
  std::uint32_t dpi = 96;
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dx, &dy)) && dx != 0) dpi = dx;
  out.push_back({info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom, dpi,
                 (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

}  // namespace

std::vector<MonitorWorkArea> collect_monitors() {
  std::vector<MonitorWorkArea> out;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

}  // namespace slatewing::host
