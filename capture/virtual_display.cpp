/*
 * Encodes requests for the virtual display driver, runs each exchange over a ControlPipe and keeps
 * the client's connection state. A connect goes from build_mode_list through validate_mode_list
 * and encode_connect_request to transact, whose payload is then decoded into a record. Pipe-level
 * failures travel as PipeFailure, whose flags decide between retrying, closing and reporting, and
 * become a VirtualDisplayControlError on leaving the client. pipe_ and monitor_connected_ are the
 * shared state: vd_connect_monitor is what opens and keeps a pipe, while a status query borrows it
 * or uses a temporary one. Nothing here calls Windows directly, so the same logic runs over any
 * connector.
 */
#include "capture/virtual_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace slatewing::capture {

std::string VirtualDisplayControlError::message() const {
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
    // The {:?} format quotes and escapes the text, so a quotation mark inside it cannot be
    // mistaken for the end.
    case Kind::ConnectFailed: return fmt::format("ConnectFailed({:?})", text);
    case Kind::MonitorArrivalTimeout: return "MonitorArrivalTimeout";
    case Kind::Cancelled: return "Cancelled";
  }
  return {};
}

namespace pipe = display_pipe;

std::vector<std::uint8_t> encode_status_request() { return pipe::encode_message(pipe::kGetStatus, {}); }

std::vector<std::uint8_t> encode_disconnect_request() {
  std::uint8_t payload[pipe::kDisconnectPayloadSize];
  pipe::write_disconnect_payload(payload);
  return pipe::encode_message(pipe::kDisconnectMonitor, payload);
}

// The list must have passed validate_mode_list: mode_count takes the full size while the copy
// stops at kMaxModes, and the two agree only within that limit. The payload has a fixed size
// however few modes are used.
std::vector<std::uint8_t> encode_connect_request(std::span<const VirtualMode> modes) {
  pipe::ConnectRequest request;
  request.mode_count = static_cast<std::uint32_t>(modes.size());
  std::copy_n(modes.begin(), std::min<std::size_t>(modes.size(), pipe::kMaxModes), request.modes.begin());
  std::uint8_t payload[pipe::kConnectPayloadSize];
  pipe::write_connect_request(payload, request);
  return pipe::encode_message(pipe::kConnectMonitor, payload);
}

Status<PipeFailure> check_reply_header(std::string_view label, const ReplyHeader& h) {
  if (h.magic != pipe::kMagic)
    return fail(PipeFailure{fmt::format("{}: invalid pipe magic 0x{:08X}", label, h.magic)});
  // transact allocates the announced length, so the limit has to be enforced before that.
  if (h.length > pipe::kMaxPayload)
    return fail(PipeFailure{
        fmt::format("{}: response payload size {} exceeds maximum {}", label, h.length, pipe::kMaxPayload)});
  return {};
}

// A wrong version is reported before the status is looked at. Codes with a known text give for
// example "CONNECT_MONITOR: access denied (owned by another session) (status=4)"; others are
// reported by number alone.
Status<PipeFailure> check_reply_status(std::string_view label, const ReplyHeader& h) {
  if (h.version != pipe::kVersion)
    return fail(PipeFailure{
        fmt::format("{}: protocol version mismatch (expected {}, got {})", label, pipe::kVersion, h.version)});
  if (h.code == pipe::kOk) return {};
  if (auto text = pipe::status_text(h.code); !text.empty())
    return fail(PipeFailure{fmt::format("{}: {} (status={})", label, text, h.code)});
  return fail(PipeFailure{fmt::format("{}: driver returned status {}", label, h.code)});
}

Result<DriverStatus, VirtualDisplayControlError> decode_driver_status(std::span<const std::uint8_t> p) {
  // read_driver_status gets a bare pointer and no length, so the exact size must be established
  // here.
  if (p.size() != pipe::kDriverStatusSize)
    return fail(VirtualDisplayControlError::control(
        fmt::format("GET_STATUS: expected {}-byte payload, got {}", pipe::kDriverStatusSize, p.size())));
  return pipe::read_driver_status(p.data());
}

Result<MonitorInfo, VirtualDisplayControlError> decode_monitor_info(std::span<const std::uint8_t> p) {
  if (p.size() != pipe::kMonitorInfoSize)
    return fail(VirtualDisplayControlError::control(
        fmt::format("CONNECT_MONITOR: expected {}-byte payload, got {}", pipe::kMonitorInfoSize, p.size())));
  return pipe::read_monitor_info(p.data());
}

// Sends the request, then reads header and payload separately, because the header tells how long
// the payload is. The status is checked last: a refusal's payload is then already consumed, and
// the next exchange on this connection starts at a header.
Result<std::vector<std::uint8_t>, PipeFailure> transact(ControlPipe& pipe, std::span<const std::uint8_t> request,
                                                        std::string_view label) {
  if (auto w = pipe.write(request, label); !w) return fail(w.error());
  std::array<std::uint8_t, pipe::kHeaderSize> head{};
  if (auto r = pipe.read(head, label); !r) return fail(r.error());
  const ReplyHeader h = pipe::read_header(head.data());
  if (auto c = check_reply_header(label, h); !c) return fail(c.error());
  std::vector<std::uint8_t> payload(h.length, 0);
  if (h.length)
    if (auto r = pipe.read(payload, label); !r) return fail(r.error());
  if (auto c = check_reply_status(label, h); !c) return fail(c.error());
  return payload;
}

std::pair<std::uint32_t, std::uint32_t> clamp_mode_size(std::uint32_t width, std::uint32_t height) {
  // Clamping comes first, then the low bit is cleared to make the size even: 1081 becomes 1080.
  auto clamp = [](std::uint32_t v) { return std::clamp(v, pipe::kMinModeSize, pipe::kMaxModeSize) & ~1u; };
  return {clamp(width), clamp(height)};
}

// Yields 120 or a value from 30 to 60, nothing between: 144 gives 120, 90 gives 60 and 24 gives
// 30.
std::uint32_t clamp_refresh(std::uint32_t refresh_hz) {
  if (refresh_hz >= 120) return 120;
  return std::clamp<std::uint32_t>(refresh_hz, 30, 60);
}

// Order matters, since entries past kMaxModes are dropped silently: the requested mode comes
// first, then the scaled sizes, then the swapped orientation. At 120 Hz each size is followed by a
// 60 Hz twin.
std::vector<VirtualMode> build_mode_list(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
  auto [W, H] = clamp_mode_size(width, height);
  const std::uint32_t R = clamp_refresh(refresh_hz);
  std::vector<VirtualMode> modes;
  auto add = [&](VirtualMode m) {
    if (modes.size() >= pipe::kMaxModes) return;
    // The fourth member is not compared, so when two entries share size and rate the one added
    // first keeps its value.
    bool seen = std::any_of(modes.begin(), modes.end(), [&](const VirtualMode& e) {
      return e.width == m.width && e.height == m.height && e.refresh_hz == m.refresh_hz;
    });
    if (!seen) modes.push_back(m);
  };
  add({W, H, R, 1});
  if (R == 120) add({W, H, 60, 0});
  constexpr std::pair<std::uint32_t, std::uint32_t> scales[] = {{4, 5}, {2, 3}, {1, 2}};
  // For 1920x1080 this adds 1536x864 and 1280x720; one half would be 960x540, which is skipped
  // because a side is below 640.
  for (auto [num, den] : scales) {
    // Multiplying before dividing keeps the fraction exact until the final rounding down. Half of
    // 1366 is 683, which is then made even as 682.
    std::uint32_t w = W * num / den, h = H * num / den;
    if (w < 640 || h < 640) continue;
    w &= ~1u;
    h &= ~1u;
    if (w < 640 || h < 640 || w > 7680 || h > 7680) continue;
    add({w, h, R, 2});
    if (R == 120) add({w, h, 60, 2});
  }
  // A square size swapped is the same size, so there is nothing to add.
  if (W != H) {
    add({H, W, R, 0});
    if (R == 120) add({H, W, 60, 0});
  }
  return modes;
}

// Stops at the first bad entry and names it by its zero-based index.
Status<VirtualDisplayControlError> validate_mode_list(std::span<const VirtualMode> modes) {
  if (modes.empty() || modes.size() > pipe::kMaxModes)
    return fail(VirtualDisplayControlError::invalid_modes(
        fmt::format("expected 1..={} modes, got {}", pipe::kMaxModes, modes.size())));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto& m = modes[i];
    if (!pipe::mode_in_limits(m))
      return fail(VirtualDisplayControlError::invalid_modes(
          fmt::format("mode[{}] out of range: {}x{}@{}Hz", i, m.width, m.height, m.refresh_hz)));
  }
  return {};
}

bool wait_virtual_display_gone(Clock& clock, std::chrono::milliseconds timeout,
                               const std::function<bool()>& present) {
  if (!present()) return true;
  const auto deadline = clock.now() + timeout;
  for (auto now = clock.now(); now < deadline; now = clock.now()) {
    // The last sleep is cut to the time left: a 120 ms timeout sleeps 50, 50 and 20 ms. With a
    // timeout of zero the loop is skipped and only the checks before and after it run.
    clock.sleep_for(std::min<Clock::Duration>(deadline - now, std::chrono::milliseconds(50)));
    if (!present()) return true;
  }
  return !present();
}

VirtualDisplayControl vd_client_new() { return VirtualDisplayControl(); }
bool vd_driver_running(VirtualDisplayControl& client) { return client.driver_available(); }
void vd_client_close(VirtualDisplayControl& client) { client.close(); }

namespace {
VirtualDisplayControlError control(const PipeFailure& f) { return VirtualDisplayControlError::control(f.detail); }
}  // namespace

VirtualDisplayControl::VirtualDisplayControl(std::unique_ptr<ControlPipeConnector> connector)
    : connector_(std::move(connector)) {}

VirtualDisplayControl::~VirtualDisplayControl() { close(); }

VirtualDisplayControl& VirtualDisplayControl::operator=(VirtualDisplayControl&& o) noexcept {
  if (this != &o) {
    // Must run before the members are replaced, since it sends the disconnect over the old pipe.
    // Without the self-assignment check it would shut down the very connection being kept.
    close();
    connector_ = std::move(o.connector_);
    pipe_ = std::move(o.pipe_);
    monitor_connected_ = std::exchange(o.monitor_connected_, false);
  }
  return *this;
}

Result<std::unique_ptr<ControlPipe>, VirtualDisplayControlError> VirtualDisplayControl::open() {
  // A client that has been moved from has no connector left and reports Unsupported.
  if (!connector_) return fail(VirtualDisplayControlError::unsupported());
  return connector_->open();
}

void VirtualDisplayControl::close_pipe() noexcept {
  // Pipe and flag are dropped together, because a monitor does not outlive its connection.
  pipe_.reset();
  monitor_connected_ = false;
}

bool VirtualDisplayControl::driver_available() {
  auto s = vd_get_status();
  return s && s->adapter_ready != 0;
}

// Uses the open connection if there is one. Otherwise it asks over a temporary connection that
// closes on return, so a query alone never makes connected() true.
Result<DriverStatus, VirtualDisplayControlError> VirtualDisplayControl::vd_get_status() {
  constexpr std::string_view label = "GET_STATUS";
  const auto request = encode_status_request();
  if (pipe_) {
    auto r = transact(*pipe_, request, label);
    if (r) return decode_driver_status(*r);
    if (r.error().timed_out) {
      // The late reply would be read as the answer to the next request.
      close_pipe();
      return fail(control(r.error()));
    }
    // A refusal is final, but a broken connection falls through and the query is repeated on a
    // temporary one.
    if (!r.error().disconnected) return fail(control(r.error()));
  }
  auto once = open();
  if (!once) return fail(once.error());
  auto r = transact(**once, request, label);
  if (!r) return fail(control(r.error()));
  return decode_driver_status(*r);
}

Result<MonitorInfo, VirtualDisplayControlError> VirtualDisplayControl::vd_connect_monitor(std::uint32_t width,
                                                                                          std::uint32_t height,
                                                                                          std::uint32_t refresh_hz) {
  constexpr std::string_view label = "CONNECT_MONITOR";
  auto modes = build_mode_list(width, height, refresh_hz);
  if (auto v = validate_mode_list(modes); !v) return fail(v.error());
  const auto request = encode_connect_request(modes);

  // Set when the pipe was opened by this very call. A break on such a pipe is not retried, so a
  // connect makes at most two exchanges.
  bool fresh = false;
  if (!pipe_) {
    auto p = open();
    if (!p) return fail(p.error());
    pipe_ = std::move(*p);
    fresh = true;
  }
  auto r = transact(*pipe_, request, label);
  // Refusals and timeouts do not carry the disconnected flag and are not repeated.
  if (!r && !fresh && r.error().disconnected) {
    // The connection broke since it was opened: once more on a new one.
    close_pipe();
    auto p = open();
    if (!p) return fail(p.error());
    pipe_ = std::move(*p);
    r = transact(*pipe_, request, label);
  }
  // A failed exchange leaves the client idle. No DISCONNECT follows: the
  // reply to it could be a late answer to the connect, and closing the
  // connection already makes the driver remove a monitor it owns.
  if (!r) {
    close_pipe();
    return fail(control(r.error()));
  }
  auto info = decode_monitor_info(*r);
  // The driver accepted the connect but the answer is unusable; closing the pipe makes it remove
  // the monitor again.
  if (!info) {
    close_pipe();
    return fail(info.error());
  }
  monitor_connected_ = true;
  return info;
}

// With no monitor connected this sends nothing and succeeds, but an open pipe is still closed.
Status<VirtualDisplayControlError> VirtualDisplayControl::vd_disconnect_monitor() {
  if (!pipe_ || !monitor_connected_) {
    close_pipe();
    return {};
  }
  auto r = transact(*pipe_, encode_disconnect_request(), "DISCONNECT_MONITOR");
  // Closed before the result is looked at: even if the request failed, losing the connection
  // removes the monitor.
  close_pipe();
  if (!r) return fail(control(r.error()));
  return {};
}

// Can block while the disconnect request is exchanged, each transfer up to the pipe's time limit.
// The destructor and move assignment go through here too.
void VirtualDisplayControl::close() {
  (void)vd_disconnect_monitor();
  close_pipe();
}

}  // namespace slatewing::capture
