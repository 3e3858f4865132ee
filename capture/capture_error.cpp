/*
 * Turns capture failures into text and viewport fractions into pixels. hresult_error takes its
 * wording from hresult_text, which asks the platform's hresult_system_message and falls back to
 * the bare code, and then picks the error kind from the code. crop_rect runs crop_side once per
 * axis, with round_to_u32 doing the rounding. Nothing here keeps state.
 */
#include "capture/capture_error.hpp"

#include <algorithm>
#include <cmath>

namespace slatewing::capture {

// The system's text for an HRESULT; empty when there is none (always on the
// native build). Kept in capture_error_win32.cpp / capture_error_posix.cpp.
std::string hresult_system_message(std::int32_t hresult);

std::string CaptureError::message() const {
  switch (kind) {
    case CaptureErrorKind::DisplayNotFound: return fmt::format("display not found: {}", detail);
    case CaptureErrorKind::Init: return fmt::format("capture initialization failed: {}", detail);
    case CaptureErrorKind::DeviceLost: return fmt::format("graphics device lost or reset: {}", detail);
    case CaptureErrorKind::Encoder: return fmt::format("encoder error: {}", detail);
  }
  return detail;
}

std::string hresult_text(std::int32_t hresult) {
  // Unsigned, so that the code prints as its eight hex digits and not as a negative number.
  const auto bits = static_cast<std::uint32_t>(hresult);
  std::string system = hresult_system_message(hresult);
  if (system.empty()) return fmt::format("HRESULT 0x{:08X}", bits);
  return fmt::format("{} (HRESULT 0x{:08X})", system, bits);
}

CaptureError hresult_error(std::string_view what, std::int32_t hresult) {
  const auto bits = static_cast<std::uint32_t>(hresult);
  std::string text = fmt::format("{}: {}", what, hresult_text(hresult));
  if (bits == kDxgiErrorDeviceRemoved || bits == kDxgiErrorDeviceReset)
    return CaptureError::device_lost(std::move(text));
  return CaptureError::init(std::move(text));
}

std::uint32_t round_to_u32(double v) noexcept {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  // The limit is tested before the cast, because converting a double that does not fit is
  // undefined.
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

namespace {

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// One side of the crop: offset and length in pixels of a side of `size` pixels.
std::pair<std::uint32_t, std::uint32_t> crop_side(double offset, double length, std::uint32_t size) {
  const double min_fraction = std::max(16.0 / std::max<double>(size, 16.0), 1e-9);
  const double f_len = std::clamp(finite_or(length, 1.0), min_fraction, 1.0);
  // The length is settled first and the offset gives way to it: offset 0.9 with length 0.5 becomes
  // offset 0.5.
  const double f_off = std::clamp(finite_or(offset, 0.0), 0.0, 1.0 - f_len);
  // At least 2, so that whole - 2 below cannot wrap around.
  const std::uint32_t whole = std::max<std::uint32_t>(size, 2);
  const std::uint32_t start = std::min(round_to_u32(f_off * whole), whole - 2);
  const std::uint32_t wanted = round_to_u32(f_len * whole);
  const std::uint32_t room = whole - start;
  // Start and length are rounded separately and may overshoot together: for 101 pixels, offset and
  // length 0.5 both round to 51, but only 50 pixels remain, so the length becomes 50.
  const std::uint32_t len = (wanted < 2 || room < 3) ? 2 : std::min(wanted, room);
  return {start, len};
}

}  // namespace

CropRect crop_rect(const protocol::Viewport& viewport, std::uint32_t frame_width, std::uint32_t frame_height) {
  const auto [left, width] = crop_side(viewport.x, viewport.width, frame_width);
  const auto [top, height] = crop_side(viewport.y, viewport.height, frame_height);
  return {left, top, width, height};
}

}  // namespace slatewing::capture
