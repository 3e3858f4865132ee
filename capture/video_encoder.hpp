#pragma once
// Seam: NV12 pictures in, encoded access units out.
//
// The real encoder is a Media Foundation hardware transform (HEVC, else
// H.264): constant bitrate, no B-frames, low latency. What it returns is what
// the tablet receives: the access unit packed by protocol/bitstream (flags
// bit 0 key frame, bit 1 parameter sets in front), every SPS given its
// colour description by capture/hevc_vui, and every key frame carrying the
// stream's parameter sets. Used by the capture thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "capture/capture_error.hpp"
#include "capture/frame_converter.hpp"
#include "protocol/messages.hpp"

namespace slatewing::capture {

// One encoded picture, exactly the video access-unit message of the wire.
using EncodedAccessUnit = protocol::VideoAccessUnit;

struct EncoderConfig {
  std::uint32_t width = 0, height = 0;  // picture size
  std::uint32_t bitrate_mbps = 0;       // 25, 42 or 65 by quality mode
  std::uint32_t fps = 60;
  protocol::VideoCodec codec = protocol::VideoCodec::Hevc;  // requested; H.264 is the fall-back
  // The SPS declares Display P3 primaries (else BT.709). The pipeline sets it
  // only when the converter really maps into P3.
  bool display_p3 = false;
};

struct EncoderInfo {
  std::string name;        // the transform's friendly name
  bool is_h264 = false;    // else HEVC
  bool gpu_input = false;  // takes device textures (encode_surface); else system memory (encode_memory)
  bool async = false;
};

// Nothing (the encoder has not produced output yet), an access unit, or an error.
using EncodeResult = Result<std::optional<EncodedAccessUnit>, CaptureError>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // `repeat` makes the picture a key frame; so does a pending key-frame request,
  // which the next successful key-frame submission clears.
  virtual EncodeResult encode_surface(const Nv12Frame& frame, bool repeat) = 0;
  // `nv12` is packed as FrameConverter::read_nv12 gives it; the time stamp and
  // viewport label the access unit.
  virtual EncodeResult encode_memory(std::span<const std::uint8_t> nv12, std::uint64_t timestamp_ns,
                                     const protocol::Viewport& viewport, bool repeat) = 0;

  virtual void request_keyframe() = 0;
  // 0 becomes 1, above 240 becomes 240.
  virtual void set_rate(std::uint32_t fps) = 0;
  // Changes the primaries later SPSs declare and forgets the parameter sets
  // seen so far; the caller then requests a key frame.
  virtual void set_display_p3(bool display_p3) = 0;
  virtual bool display_p3() const = 0;
  // Ends the stream; only the first call acts. Failures are ignored.
  virtual void shutdown() = 0;

  virtual EncoderInfo info() const = 0;
};

}  // namespace slatewing::capture
