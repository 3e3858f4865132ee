#pragma once
// Seam: desktop surface -> NV12 picture of the encode size.
//
// The real converter is one compute-shader pass on the graphics device (crop
// to the viewport, bilinear scale, optional sRGB -> Display P3 mapping,
// full-range BT.709 Y'CbCr) writing into a ring of four NV12 textures, so a
// frame stays valid until four conversions later. Used by the capture thread
// only.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "capture/capture_error.hpp"
#include "capture/gpu_surface.hpp"
#include "protocol/core.hpp"

namespace slatewing::capture {

// A converted picture on the device, with what the encoder labels it with.
struct Nv12Frame {
  SurfaceRef texture;                   // subresource 0 holds the whole frame
  std::uint64_t timestamp_ns = 0;       // capture time, ns since the source was opened
  protocol::Viewport viewport;          // the region of the desktop it shows
  std::uint32_t width = 0, height = 0;  // even, at least 2
};

struct ConvertRequest {
  std::uint32_t out_width = 0, out_height = 0;  // even, at least 2
  protocol::Viewport viewport;                  // normalised; the crop
  bool p3 = false;                              // map sRGB into Display P3 (never asked for HDR output)
  std::uint64_t timestamp_ns = 0;               // copied into the frame
};

class FrameConverter {
 public:
  virtual ~FrameConverter() = default;

  // `source` comes from this converter's desktop source (compose).
  virtual Result<Nv12Frame, CaptureError> convert(const GpuSurface& source, const ConvertRequest& request) = 0;

  // The frame read back as packed NV12: width x height luma bytes, then
  // height / 2 rows of width interleaved Cb Cr bytes. For encoders that take
  // system memory.
  virtual Result<std::vector<std::uint8_t>, CaptureError> read_nv12(const Nv12Frame& frame) = 0;
};

}  // namespace slatewing::capture
