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
#include <tuple>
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
template <std::size_t N>
inline void write_words(std::uint8_t* out, const std::array<std::uint32_t, N>& words) noexcept {
  for (std::size_t i = 0; i < N; ++i) bytes::store_u32_le(out + 4 * i, words[i]);
}

template <std::size_t N>
inline std::array<std::uint32_t, N> read_words(const std::uint8_t* p) noexcept {
  std::array<std::uint32_t, N> words{};
  for (std::size_t i = 0; i < N; ++i) words[i] = bytes::load_u32_le(p + 4 * i);
  return words;
}

inline void write_header(std::uint8_t* out, const Header& h) noexcept {
  write_words<4>(out, {h.magic, h.version, h.code, h.length});
}

inline Header read_header(const std::uint8_t* p) noexcept { return std::make_from_tuple<Header>(read_words<4>(p)); }

// What either end checks before it reads the payload: false drops the peer.
constexpr bool header_acceptable(const Header& h) noexcept { return h.magic == kMagic && h.length <= kMaxPayload; }

inline void write_connect_request(std::uint8_t* out, const ConnectRequest& r) noexcept {
  write_words<4>(out, {r.format, r.reserved0, r.mode_count, r.reserved1});
  for (std::uint32_t i = 0; i < kMaxModes; ++i) {
    const Mode& m = r.modes[i];
    write_words<4>(out + 16 + 16 * i, {m.width, m.height, m.refresh_hz, m.flags});
  }
}

inline ConnectRequest read_connect_request(const std::uint8_t* p) noexcept {
  const auto w = read_words<4>(p);
  ConnectRequest r{w[0], w[1], w[2], w[3]};
  for (std::uint32_t i = 0; i < kMaxModes; ++i) {
    r.modes[i] = std::make_from_tuple<Mode>(read_words<4>(p + 16 + 16 * i));
  }
  return r;
}

inline void write_monitor_info(std::uint8_t* out, const MonitorInfo& i) noexcept {
  write_words<4>(out, {i.format, i.reserved, i.width, i.height});
}

inline MonitorInfo read_monitor_info(const std::uint8_t* p) noexcept {
  return std::make_from_tuple<MonitorInfo>(read_words<4>(p));
}

inline void write_driver_status(std::uint8_t* out, const DriverStatus& s) noexcept {
  write_words<7>(out, {s.format, s.adapter_ready, s.monitor_connected, s.width, s.height, s.refresh_hz, s.owned});
}

inline DriverStatus read_driver_status(const std::uint8_t* p) noexcept {
  return std::make_from_tuple<DriverStatus>(read_words<7>(p));
}

inline void write_disconnect_payload(std::uint8_t* out) noexcept { write_words<2>(out, {kPayloadFormat, 0}); }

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
