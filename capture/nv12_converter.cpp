/*
 * Turns a conversion request into the plain values the compute pass takes, and the pass's mapped
 * result back into tight bytes. make_convert_params feeds encode, whose bytes fill the constant
 * buffer for a dispatch sized by dispatch_groups, while pack_mapped serves the readback. The
 * functions keep no state.
 */
#include "capture/nv12_converter.hpp"

#include <bit>
#include <cstring>

#include "embedded/capture_shaders.hpp"

namespace slatewing::capture::nv12 {

std::string_view shader_source() noexcept {
  const auto* file = embedded::find_file(embedded::capture_shaders(), "bgra_to_nv12.hlsl");
  return file ? file->bytes : std::string_view{};
}

ConvertParams make_convert_params(const protocol::Viewport& viewport, std::uint32_t out_width,
                                  std::uint32_t out_height, bool p3) noexcept {
  const auto v = protocol::normalize_viewport(viewport, 0);
  ConvertParams p;
  p.crop_rect = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.width),
                 static_cast<float>(v.height)};
  p.out_width = out_width;
  p.out_height = out_height;
  p.convert_srgb_to_p3 = p3 ? 1 : 0;
  return p;
}

std::array<std::uint8_t, kConvertParamsSize> encode(const ConvertParams& p) noexcept {
  std::array<std::uint8_t, kConvertParamsSize> out{};
  auto put = [&](std::size_t at, std::uint32_t v) {
    // Shifting fixes the byte order whatever the host's: 1.0f has the bits 0x3F800000 and is
    // stored as 00 00 80 3F.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (std::size_t i = 0; i < 4; ++i) put(4 * i, std::bit_cast<std::uint32_t>(p.crop_rect[i]));
  put(16, p.out_width);
  put(20, p.out_height);
  put(24, p.convert_srgb_to_p3);
  put(28, p.pad);
  return out;
}

GroupCount dispatch_groups(std::uint32_t w, std::uint32_t h) noexcept {
  // Rounds up without forming n + 15, which could overflow; 1080 gives 67 and a remainder, so 68
  // groups.
  auto groups = [](std::uint32_t n) { return n / kPixelsPerGroup + (n % kPixelsPerGroup ? 1 : 0); };
  return {groups(w), groups(h), 1};
}

bool valid_frame_size(std::uint32_t width, std::uint32_t height) noexcept {
  return width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0;
}

void pack_mapped(const std::uint8_t* mapped, std::size_t row_pitch, std::uint32_t width, std::uint32_t height,
                 std::span<std::uint8_t> out) noexcept {
  const std::size_t rows = std::size_t{height} + height / 2;
  // Without padding the planes are already contiguous, so one copy does; 1920x1080 is 1620 rows of
  // 1920 bytes.
  if (row_pitch == width) {
    std::memcpy(out.data(), mapped, rows * width);
    return;
  }
  for (std::size_t r = 0; r < rows; ++r) std::memcpy(out.data() + r * width, mapped + r * row_pitch, width);
}

}  // namespace slatewing::capture::nv12
