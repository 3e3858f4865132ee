// The driver and its pipe exist only on Windows.
#include "capture/virtual_display.hpp"

namespace slatewing::capture {

VirtualDisplayControl::VirtualDisplayControl(std::wstring pipe_name, std::uint32_t timeout_ms)
    : pipe_name_(std::move(pipe_name)), timeout_ms_(timeout_ms) {}

void VirtualDisplayControl::close_pipe() noexcept {
  pipe_ = nullptr;
  connected_ = false;
}

void VirtualDisplayControl::close() {
  close_pipe();
  monitor_connected_ = false;
}

Result<DriverStatus, VirtualDisplayControlError> VirtualDisplayControl::vd_get_status() {
  return fail(VirtualDisplayControlError::unsupported());
}

Result<MonitorInfo, VirtualDisplayControlError> VirtualDisplayControl::vd_connect_monitor(std::uint32_t width,
                                                                                          std::uint32_t height,
                                                                                          std::uint32_t refresh_hz) {
  auto modes = build_mode_list(width, height, refresh_hz);
  if (auto v = validate_mode_list(modes); !v) return fail(v.error());
  return fail(VirtualDisplayControlError::unsupported());
}

Status<VirtualDisplayControlError> VirtualDisplayControl::vd_disconnect_monitor() {
  close();
  return {};
}

Status<VirtualDisplayControlError> apply_display_mode(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t) {
  return fail(VirtualDisplayControlError::unsupported());
}

Status<VirtualDisplayControlError> extend_topology() { return fail(VirtualDisplayControlError::unsupported()); }

}  // namespace slatewing::capture
