#pragma once
// The virtual display driver's control pipe, as both ends speak it: the host's
// client (capture/virtual_display) and the driver's server (driver/). One
// request, one reply, each a 16-byte header and a payload, every field a
// little-endian 32-bit word.
//
// Header-only and free of host libraries: the driver includes it and links
// nothing of the host.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace slatewing::display_pipe {

inline constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\SlatewingOrlen.IddCx.v1";
inline constexpr std::uint32_t kMagic = 0x534C4F58;  // "XOLS" on the wire
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kHeaderSize = 16;
inline constexpr std::uint32_t kMaxPayload = 512;
inline constexpr std::uint32_t kMessageCapacity = kHeaderSize + kMaxPayload;

// Requests.
inline constexpr std::uint32_t kConnectMonitor = 1;
inline constexpr std::uint32_t kDisconnectMonitor = 2;
inline constexpr std::uint32_t kGetStatus = 3;

// Reply statuses.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kInvalidRequest = 1;
inline constexpr std::uint32_t kVersionMismatch = 2;
inline constexpr std::uint32_t kAdapterNotReady = 3;
inline constexpr std::uint32_t kAccessDenied = 4;
inline constexpr std::uint32_t kDriverFailure = 5;

// "" for kOk and unknown codes.
constexpr std::string_view status_text(std::uint32_t status) noexcept {
  switch (status) {
    case kInvalidRequest: return "invalid request";
    case kVersionMismatch: return "protocol version mismatch";
    case kAdapterNotReady: return "adapter not ready";
    case kAccessDenied: return "access denied (owned by another session)";
    case kDriverFailure: return "IddCx driver failure";
    default: return "";
  }
}

// The payloads' own format word.
inline constexpr std::uint32_t kPayloadFormat = 1;

// ---- modes: what a connect may ask for
inline constexpr std::uint32_t kMaxModes = 16;
inline constexpr std::uint32_t kMinModeSize = 640;
inline constexpr std::uint32_t kMaxModeSize = 7680;
inline constexpr std::uint32_t kMinRefreshHz = 30;
inline constexpr std::uint32_t kMaxRefreshHz = 120;
inline constexpr std::uint32_t kModePreferred = 1;  // bit 0 of flags

struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  std::uint32_t flags = 0;  // bit 0: preferred; the host writes 1, 0 (same size) or 2 (scaled down)
  friend bool operator==(const Mode&, const Mode&) = default;
};

constexpr bool mode_in_limits(const Mode& m) noexcept {
  return m.width >= kMinModeSize && m.width <= kMaxModeSize && m.height >= kMinModeSize &&
         m.height <= kMaxModeSize && m.refresh_hz >= kMinRefreshHz && m.refresh_hz <= kMaxRefreshHz;
}

// ---- messages
struct Header {
  std::uint32_t magic = kMagic;
  std::uint32_t version = kVersion;
  std::uint32_t code = 0;  // the command in a request, the status in a reply
  std::uint32_t length = 0;
};

// CONNECT_MONITOR request payload.
struct ConnectRequest {
  std::uint32_t format = kPayloadFormat;
  std::uint32_t reserved0 = 0;
  std::uint32_t mode_count = 0;
  std::uint32_t reserved1 = 0;
  std::array<Mode, kMaxModes> modes{};
};
inline constexpr std::uint32_t kConnectPayloadSize = 16 + 16 * kMaxModes;  // 272

// CONNECT_MONITOR reply payload: the mode the monitor came up in.
struct MonitorInfo {
  std::uint32_t format = kPayloadFormat;
  std::uint32_t reserved = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
inline constexpr std::uint32_t kMonitorInfoSize = 16;

// GET_STATUS reply payload.
struct DriverStatus {
  std::uint32_t format = kPayloadFormat;
  std::uint32_t adapter_ready = 0;
  std::uint32_t monitor_connected = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  std::uint32_t owned = 0;
};
inline constexpr std::uint32_t kDriverStatusSize = 28;

// DISCONNECT_MONITOR payload: empty, or these 8 bytes (format 1, reserved 0).
inline constexpr std::uint32_t kDisconnectPayloadSize = 8;

// ---- codecs over buffers the caller has sized
inline void write_header(std::uint8_t* out, const Header& h) noexcept {
  bytes::store_u32_le(out, h.magic);
  bytes::store_u32_le(out + 4, h.version);
  bytes::store_u32_le(out + 8, h.code);
  bytes::store_u32_le(out + 12, h.length);
}

inline Header read_header(const std::uint8_t* p) noexcept {
  return {bytes::load_u32_le(p), bytes::load_u32_le(p + 4), bytes::load_u32_le(p + 8), bytes::load_u32_le(p + 12)};
}

// What either end checks before it reads the payload: false drops the peer.
constexpr bool header_acceptable(const Header& h) noexcept { return h.magic == kMagic && h.length <= kMaxPayload; }

inline void write_connect_request(std::uint8_t* out, const ConnectRequest& r) noexcept {
  bytes::store_u32_le(out, r.format);
  bytes::store_u32_le(out + 4, r.reserved0);
  bytes::store_u32_le(out + 8, r.mode_count);
  bytes::store_u32_le(out + 12, r.reserved1);
  for (std::uint32_t i = 0; i < kMaxModes; ++i) {
    std::uint8_t* m = out + 16 + 16 * i;
    bytes::store_u32_le(m, r.modes[i].width);
    bytes::store_u32_le(m + 4, r.modes[i].height);
    bytes::store_u32_le(m + 8, r.modes[i].refresh_hz);
    bytes::store_u32_le(m + 12, r.modes[i].flags);
  }
}

inline ConnectRequest read_connect_request(const std::uint8_t* p) noexcept {
  ConnectRequest r;
  r.format = bytes::load_u32_le(p);
  r.reserved0 = bytes::load_u32_le(p + 4);
  r.mode_count = bytes::load_u32_le(p + 8);
  r.reserved1 = bytes::load_u32_le(p + 12);
  for (std::uint32_t i = 0; i < kMaxModes; ++i) {
    const std::uint8_t* m = p + 16 + 16 * i;
    r.modes[i] = {bytes::load_u32_le(m), bytes::load_u32_le(m + 4), bytes::load_u32_le(m + 8),
                  bytes::load_u32_le(m + 12)};
  }
  return r;
}

inline void write_monitor_info(std::uint8_t* out, const MonitorInfo& i) noexcept {
  bytes::store_u32_le(out, i.format);
  bytes::store_u32_le(out + 4, i.reserved);
  bytes::store_u32_le(out + 8, i.width);
  bytes::store_u32_le(out + 12, i.height);
}

inline MonitorInfo read_monitor_info(const std::uint8_t* p) noexcept {
  return {bytes::load_u32_le(p), bytes::load_u32_le(p + 4), bytes::load_u32_le(p + 8), bytes::load_u32_le(p + 12)};
}

inline void write_driver_status(std::uint8_t* out, const DriverStatus& s) noexcept {
  const std::uint32_t words[] = {s.format, s.adapter_ready, s.monitor_connected, s.width,
                                 s.height, s.refresh_hz,    s.owned};
  for (std::size_t i = 0; i < std::size(words); ++i) bytes::store_u32_le(out + 4 * i, words[i]);
}

inline DriverStatus read_driver_status(const std::uint8_t* p) noexcept {
  auto w = [p](int i) { return bytes::load_u32_le(p + 4 * i); };
  return {w(0), w(1), w(2), w(3), w(4), w(5), w(6)};
}

inline void write_disconnect_payload(std::uint8_t* out) noexcept {
  bytes::store_u32_le(out, kPayloadFormat);
  bytes::store_u32_le(out + 4, 0);
}

constexpr bool disconnect_payload_valid(std::span<const std::uint8_t> payload) noexcept {
  if (payload.empty()) return true;
  return payload.size() == kDisconnectPayloadSize && bytes::load_u32_le(payload.data()) == kPayloadFormat &&
         bytes::load_u32_le(payload.data() + 4) == 0;
}

// A whole message: header and payload.
inline std::vector<std::uint8_t> encode_message(std::uint32_t code, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(kHeaderSize + payload.size());
  write_header(out.data(), {kMagic, kVersion, code, static_cast<std::uint32_t>(payload.size())});
  for (std::size_t i = 0; i < payload.size(); ++i) out[kHeaderSize + i] = payload[i];
  return out;
}

}  // namespace slatewing::display_pipe
