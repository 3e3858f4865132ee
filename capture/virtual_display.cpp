#include "capture/virtual_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace slatewing::capture {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  out[at + 2] = static_cast<std::uint8_t>(v >> 16);
  out[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::string VirtualDisplayControlError::text() const {
  switch (kind) {
    case Kind::NotInstalled: return "Slatewing Orlen Virtual Display driver is not installed or not started";
    case Kind::PipeOpen: return fmt::format("failed to open virtual display control pipe: {}", detail);
    case Kind::Control: return fmt::format("virtual display control failed: {}", detail);
    case Kind::InvalidModes: return fmt::format("invalid virtual display mode list: {}", detail);
    case Kind::Unsupported: return "virtual display driver is only supported on Windows";
  }
  return {};
}

std::string VirtualDisplayError::debug_string() const {
  switch (kind) {
    case Kind::DriverNotInstalled: return "DriverNotInstalled";
    case Kind::ConnectFailed: return fmt::format("ConnectFailed({:?})", text);
    case Kind::MonitorArrivalTimeout: return "MonitorArrivalTimeout";
    case Kind::Cancelled: return "Cancelled";
  }
  return {};
}

std::vector<std::uint8_t> encode_request(std::uint32_t command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(kPipeHeaderSize + payload.size());
  put_u32(out, 0, kPipeMagic);
  put_u32(out, 4, kPipeVersion);
  put_u32(out, 8, command);
  put_u32(out, 12, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + kPipeHeaderSize);
  return out;
}

std::vector<std::uint8_t> encode_status_request() { return encode_request(kCmdGetStatus, {}); }

std::vector<std::uint8_t> encode_disconnect_request() {
  std::vector<std::uint8_t> payload(8, 0);
  put_u32(payload, 0, 1);
  return encode_request(kCmdDisconnectMonitor, payload);
}

std::vector<std::uint8_t> encode_connect_request(std::span<const VirtualMode> modes) {
  std::vector<std::uint8_t> payload(kConnectPayloadSize, 0);
  put_u32(payload, 0, 1);
  put_u32(payload, 8, static_cast<std::uint32_t>(modes.size()));
  for (std::size_t i = 0; i < modes.size() && i < kMaxVirtualModes; ++i) {
    put_u32(payload, 16 + 16 * i, modes[i].width);
    put_u32(payload, 20 + 16 * i, modes[i].height);
    put_u32(payload, 24 + 16 * i, modes[i].refresh_hz);
    put_u32(payload, 28 + 16 * i, modes[i].flags);
  }
  return encode_request(kCmdConnectMonitor, payload);
}

ReplyHeader decode_reply_header(std::span<const std::uint8_t, kPipeHeaderSize> b) {
  return {get_u32(b.data()), get_u32(b.data() + 4), get_u32(b.data() + 8), get_u32(b.data() + 12)};
}

Status<PipeFailure> check_reply_header(std::string_view label, const ReplyHeader& h) {
  if (h.magic != kPipeMagic) return fail(PipeFailure{fmt::format("{}: invalid pipe magic 0x{:08X}", label, h.magic)});
  if (h.length > kPipeMaxPayload)
    return fail(PipeFailure{
        fmt::format("{}: response payload size {} exceeds maximum {}", label, h.length, kPipeMaxPayload)});
  return {};
}

std::string_view status_text(std::uint32_t status) {
  switch (status) {
    case 1: return "invalid request";
    case 2: return "protocol version mismatch";
    case 3: return "adapter not ready";
    case 4: return "access denied (owned by another session)";
    case 5: return "IddCx driver failure";
    default: return "";
  }
}

Status<PipeFailure> check_reply_status(std::string_view label, const ReplyHeader& h) {
  if (h.version != kPipeVersion)
    return fail(PipeFailure{
        fmt::format("{}: protocol version mismatch (expected {}, got {})", label, kPipeVersion, h.version)});
  if (h.status >= 1 && h.status <= 5)
    return fail(PipeFailure{fmt::format("{}: {} (status={})", label, status_text(h.status), h.status)});
  if (h.status > 5) return fail(PipeFailure{fmt::format("{}: driver returned status {}", label, h.status)});
  return {};
}

Result<DriverStatus, VirtualDisplayControlError> decode_driver_status(std::span<const std::uint8_t> p) {
  if (p.size() != kDriverStatusSize)
    return fail(VirtualDisplayControlError::control(
        fmt::format("GET_STATUS: expected {}-byte payload, got {}", kDriverStatusSize, p.size())));
  const std::uint8_t* b = p.data();
  return DriverStatus{get_u32(b),      get_u32(b + 4),  get_u32(b + 8), get_u32(b + 12),
                      get_u32(b + 16), get_u32(b + 20), get_u32(b + 24)};
}

Result<MonitorInfo, VirtualDisplayControlError> decode_monitor_info(std::span<const std::uint8_t> p) {
  if (p.size() != kMonitorInfoSize)
    return fail(VirtualDisplayControlError::control(
        fmt::format("CONNECT_MONITOR: expected {}-byte payload, got {}", kMonitorInfoSize, p.size())));
  const std::uint8_t* b = p.data();
  return MonitorInfo{get_u32(b), get_u32(b + 4), get_u32(b + 8), get_u32(b + 12)};
}

std::pair<std::uint32_t, std::uint32_t> clamp_mode_size(std::uint32_t width, std::uint32_t height) {
  auto clamp = [](std::uint32_t v) { return std::clamp<std::uint32_t>(v, 640, 7680) & ~1u; };
  return {clamp(width), clamp(height)};
}

std::uint32_t clamp_refresh(std::uint32_t refresh_hz) {
  if (refresh_hz >= 120) return 120;
  return std::clamp<std::uint32_t>(refresh_hz, 30, 60);
}

std::vector<VirtualMode> build_mode_list(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
  auto [W, H] = clamp_mode_size(width, height);
  const std::uint32_t R = clamp_refresh(refresh_hz);
  std::vector<VirtualMode> modes;
  auto add = [&](VirtualMode m) {
    if (modes.size() >= kMaxVirtualModes) return;
    bool seen = std::any_of(modes.begin(), modes.end(), [&](const VirtualMode& e) {
      return e.width == m.width && e.height == m.height && e.refresh_hz == m.refresh_hz;
    });
    if (!seen) modes.push_back(m);
  };
  add({W, H, R, 1});
  if (R == 120) add({W, H, 60, 0});
  constexpr std::pair<std::uint32_t, std::uint32_t> scales[] = {{4, 5}, {2, 3}, {1, 2}};
  for (auto [num, den] : scales) {
    std::uint32_t w = W * num / den, h = H * num / den;
    if (w < 640 || h < 640) continue;
    w &= ~1u;
    h &= ~1u;
    if (w < 640 || h < 640 || w > 7680 || h > 7680) continue;
    add({w, h, R, 2});
    if (R == 120) add({w, h, 60, 2});
  }
  if (W != H) {
    add({H, W, R, 0});
    if (R == 120) add({H, W, 60, 0});
  }
  return modes;
}

Status<VirtualDisplayControlError> validate_mode_list(std::span<const VirtualMode> modes) {
  if (modes.empty() || modes.size() > kMaxVirtualModes)
    return fail(VirtualDisplayControlError::invalid_modes(
        fmt::format("expected 1..={} modes, got {}", kMaxVirtualModes, modes.size())));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto& m = modes[i];
    bool ok = m.width >= 640 && m.width <= 7680 && m.height >= 640 && m.height <= 7680 && m.refresh_hz >= 30 &&
              m.refresh_hz <= 120;
    if (!ok)
      return fail(VirtualDisplayControlError::invalid_modes(
          fmt::format("mode[{}] out of range: {}x{}@{}Hz", i, m.width, m.height, m.refresh_hz)));
  }
  return {};
}

bool wait_virtual_display_gone(std::chrono::milliseconds timeout, const std::function<bool()>& present) {
  if (!present()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(50)));
    if (!present()) return true;
  }
  return !present();
}

VirtualDisplayControl vd_client_new() { return VirtualDisplayControl(); }
bool vd_driver_running(VirtualDisplayControl& client) { return client.driver_available(); }
void vd_client_close(VirtualDisplayControl& client) { client.close(); }

bool VirtualDisplayControl::driver_available() {
  auto s = vd_get_status();
  return s && s->adapter_ready != 0;
}

VirtualDisplayControl::VirtualDisplayControl(VirtualDisplayControl&& o) noexcept
    : connected_(std::exchange(o.connected_, false)),
      pipe_(std::exchange(o.pipe_, nullptr)),
      pipe_name_(std::move(o.pipe_name_)),
      timeout_ms_(o.timeout_ms_),
      monitor_connected_(std::exchange(o.monitor_connected_, false)) {}

VirtualDisplayControl& VirtualDisplayControl::operator=(VirtualDisplayControl&& o) noexcept {
  if (this != &o) {
    close();
    connected_ = std::exchange(o.connected_, false);
    pipe_ = std::exchange(o.pipe_, nullptr);
    pipe_name_ = std::move(o.pipe_name_);
    timeout_ms_ = o.timeout_ms_;
    monitor_connected_ = std::exchange(o.monitor_connected_, false);
  }
  return *this;
}

VirtualDisplayControl::~VirtualDisplayControl() { close(); }

}  // namespace slatewing::capture
