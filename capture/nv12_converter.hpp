#pragma once
// BGRA -> NV12 on the GPU: the portable half of the converter.
//
// One compute-shader pass (capture/shaders/bgra_to_nv12.hlsl, compiled into
// the program) crops the streamed region, scales it bilinearly to the encode
// size, optionally maps sRGB into Display P3, and writes full-range BT.709
// luma and 2x2-averaged chroma into one slot of a ring of four NV12 textures.
// What does not need Direct3D lives here so it is tested natively: the
// parameter block the shader reads, the dispatch size, the ring order and
// the packing of a mapped NV12 texture into tight bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/core.hpp"

namespace slatewing::capture::nv12 {

// The HLSL source handed to D3DCompile ("main", "cs_5_0").
std::string_view shader_source() noexcept;
inline constexpr char kShaderEntry[] = "main";
inline constexpr char kShaderTarget[] = "cs_5_0";

inline constexpr std::uint32_t kRingSlots = 4;
// [numthreads(8, 8, 1)], one thread per 2x2 block: 16x16 pixels per group.
inline constexpr std::uint32_t kPixelsPerGroup = 16;

// Constant buffer b0, 32 bytes.
struct ConvertParams {
  std::array<float, 4> crop_rect{0, 0, 1, 1};  // x, y, width, height as fractions of the source
  std::uint32_t out_width = 0;
  std::uint32_t out_height = 0;
  std::uint32_t convert_srgb_to_p3 = 0;
  std::uint32_t pad = 0;
  friend bool operator==(const ConvertParams&, const ConvertParams&) = default;
};
inline constexpr std::size_t kConvertParamsSize = 32;

// The viewport normalised (smallest side 1e-9) and narrowed to f32; `p3`
// turns the sRGB -> Display P3 mapping on (the pipeline never asks for it on
// an HDR output, whose desktop is not sRGB).
ConvertParams make_convert_params(const protocol::Viewport& viewport, std::uint32_t out_width,
                                  std::uint32_t out_height, bool p3) noexcept;

// The bytes of the constant buffer, little-endian, in the shader's layout.
std::array<std::uint8_t, kConvertParamsSize> encode(const ConvertParams& params) noexcept;

struct GroupCount {
  std::uint32_t x = 0, y = 0, z = 1;
  friend bool operator==(const GroupCount&, const GroupCount&) = default;
};
// ceil(width / 16) x ceil(height / 16) x 1.
GroupCount dispatch_groups(std::uint32_t out_width, std::uint32_t out_height) noexcept;

// Slots 0, 1, 2, 3, 0, ... from a rebuild on.
class SlotRing {
 public:
  // The slot to write now; it becomes `last()`.
  std::uint32_t advance() noexcept {
    last_ = next_;
    next_ = (next_ + 1) % kRingSlots;
    return last_;
  }
  std::uint32_t last() const noexcept { return last_; }
  std::uint32_t next() const noexcept { return next_; }
  void reset() noexcept { next_ = last_ = 0; }

 private:
  std::uint32_t next_ = 0;
  std::uint32_t last_ = 0;
};

// Output sizes the converter accepts: even and at least 2 in each side.
bool valid_frame_size(std::uint32_t width, std::uint32_t height) noexcept;

// Bytes of a packed NV12 frame: width x height luma, then width x height/2
// interleaved Cb Cr.
constexpr std::size_t packed_size(std::uint32_t width, std::uint32_t height) noexcept {
  return std::size_t{width} * height * 3 / 2;
}

// Copies a mapped NV12 texture (luma rows, then chroma rows, each
// `row_pitch` bytes apart) into `out` without padding. `mapped` holds at
// least (height + height/2 - 1) x row_pitch + width bytes; `out` holds
// packed_size(width, height) bytes; row_pitch >= width.
void pack_mapped(const std::uint8_t* mapped, std::size_t row_pitch, std::uint32_t width, std::uint32_t height,
                 std::span<std::uint8_t> out) noexcept;

}  // namespace slatewing::capture::nv12
