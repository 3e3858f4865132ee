#pragma once
// The one failure type of capture and encoding, and the pixel rectangle of the
// streamed region.
//
// Every fallible capture call (desktop source, converter, encoder, pipeline)
// fails with a CaptureError. After any of them the pipeline's owner drops the
// pipeline and builds a new one; DeviceLost is how it recognises a lost or
// reset graphics device.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/core.hpp"

namespace slatewing::capture {

enum class CaptureErrorKind : std::uint8_t { DisplayNotFound, Init, DeviceLost, Encoder };

struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::Init;
  std::string detail;  // the {} of the message

  static CaptureError display_not_found(std::string id) { return {CaptureErrorKind::DisplayNotFound, std::move(id)}; }
  static CaptureError init(std::string d) { return {CaptureErrorKind::Init, std::move(d)}; }
  static CaptureError device_lost(std::string d) { return {CaptureErrorKind::DeviceLost, std::move(d)}; }
  static CaptureError encoder(std::string d) { return {CaptureErrorKind::Encoder, std::move(d)}; }

  // "display not found: {}", "capture initialization failed: {}",
  // "graphics device lost or reset: {}", "encoder error: {}".
  std::string message() const;

  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

inline constexpr std::uint32_t kDxgiErrorDeviceRemoved = 0x887A0005;
inline constexpr std::uint32_t kDxgiErrorDeviceReset = 0x887A0007;

// A failed Windows call as a CaptureError: "{what}: {error}", where the error
// is the system's message and the HRESULT ("... (HRESULT 0x80070005)").
// DeviceLost for device removed or reset, Init otherwise. `hresult` is the
// HRESULT's bits (HRESULT converts implicitly).
CaptureError hresult_error(std::string_view what, std::int32_t hresult);
// The error part of that text: "Access is denied. (HRESULT 0x80070005)", or
// just "HRESULT 0x80070005" where the system has no message for it.
std::string hresult_text(std::int32_t hresult);

// The streamed region in pixels of a frame.
struct CropRect {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// The viewport (fractions of the frame) as pixels of a frame_width x
// frame_height image: at least 16 pixels (or the whole side) and at least 2,
// inside the frame; non-finite fractions count as the full side from 0.
CropRect crop_rect(const protocol::Viewport& viewport, std::uint32_t frame_width, std::uint32_t frame_height);

// How pixel sizes are rounded here and in the encode size: halves away from
// zero, into 0..=4294967295 (NaN gives 0).
std::uint32_t round_to_u32(double v) noexcept;

}  // namespace slatewing::capture

template <>
struct fmt::formatter<slatewing::capture::CaptureError> : fmt::formatter<std::string_view> {
  auto format(const slatewing::capture::CaptureError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
