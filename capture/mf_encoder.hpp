#pragma once
// The Media Foundation hardware encoder: what of it is not COM.
//
// mf_encoder_win32.cpp drives the transform (candidate loop, media types,
// codec settings, the synchronous and asynchronous feeding loops, stream
// changes). Everything it decides without the platform lives here and is
// tested natively: the settings derived from the pipeline's request, the
// queue of pictures waiting for their output, and the packaging of each
// output into the access unit the tablet receives.
//
// Log target "display_capture::mf_encoder", messages prefixed "[encoder]".

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "capture/capture_error.hpp"
#include "capture/gpu_surface.hpp"
#include "capture/video_encoder.hpp"
#include "protocol/core.hpp"
#include "protocol/messages.hpp"

namespace slatewing::capture::mf {

// What the transform is configured with, derived once from the request.
struct EncoderSettings {
  std::uint32_t width = 2, height = 2;  // even, at least 2
  std::uint32_t fps = 1;                // at least 1
  std::uint32_t requested_mbps = 0;     // as passed in, for the log line
  std::uint32_t mean_bitrate = 0;       // bit/s, from the request clamped to 10..80 Mbit/s
  std::uint32_t peak_bitrate = 0;       // 1.5 x the mean
  std::uint32_t gop = 2;                // 2 x fps pictures
  std::uint64_t frame_duration = 0;     // 100-ns units
  // MF_MT_FRAME_SIZE and MF_MT_FRAME_RATE as packed 64-bit attributes.
  std::uint64_t frame_size_attribute() const noexcept { return (std::uint64_t{width} << 32) | height; }
  std::uint64_t frame_rate_attribute() const noexcept { return (std::uint64_t{fps} << 32) | 1; }
};

EncoderSettings derive_settings(const EncoderConfig& config) noexcept;

// 0 becomes 1, above 240 becomes 240.
std::uint32_t clamp_rate(std::uint32_t fps) noexcept;
// 10,000,000 / fps (fps at least 1).
std::uint64_t frame_duration(std::uint32_t fps) noexcept;

// HEVC is tried first and H.264 after it; H.264 asked for tries H.264 only.
std::vector<protocol::VideoCodec> codec_order(protocol::VideoCodec requested);
// "Hevc" or "H264", as the log lines and error texts name them.
std::string_view codec_name(protocol::VideoCodec codec) noexcept;

// A failed Media Foundation call while encoding: "{label}: {error}",
// DeviceLost for device removed or reset, Encoder otherwise.
CaptureError mf_error(std::string_view label, std::int32_t hresult);
// A failed event status: "async MFT event device lost: 0x..." (DeviceLost)
// or "async MFT event failed with HRESULT 0x..." (Encoder), eight upper-case
// hex digits.
CaptureError event_status_error(std::int32_t status);

// What one submitted picture is labelled with when its output comes. An
// asynchronous transform may hand back the output of an earlier picture, so
// each output takes the oldest label, not the current call's. `hold` keeps
// the picture's texture while the transform may still read it.
struct PictureLabel {
  std::uint64_t timestamp_ns = 0;
  protocol::Viewport viewport;
  SurfaceRef hold;
};

class PictureQueue {
 public:
  void push(PictureLabel label) { labels_.push_back(std::move(label)); }
  // The oldest label; nullopt when the transform produced more outputs than
  // it was given pictures.
  std::optional<PictureLabel> pop();
  // Pictures given to the transform whose output has not come yet.
  std::size_t in_flight() const noexcept { return labels_.size(); }
  void clear() noexcept { labels_.clear(); }

 private:
  std::deque<PictureLabel> labels_;
};

// Turns one output of the transform (Annex B) into the access unit sent to
// the tablet: packed with the codec's rules, every SPS given the stream's
// colour description, and the parameter sets of the stream put in front of
// every key frame that lacks them. Numbers the units from 1. Logs the
// first verified SPS after creation and after each colour change.
class AccessUnitPackager {
 public:
  AccessUnitPackager(protocol::VideoCodec codec, bool display_p3) : codec_(codec), display_p3_(display_p3) {}

  Result<EncodedAccessUnit, CaptureError> package(std::span<const std::uint8_t> annexb, const PictureLabel& label);

  // Later SPSs declare these primaries; the parameter sets seen so far are
  // forgotten and the next verified SPS is logged again.
  void set_display_p3(bool display_p3);
  bool display_p3() const noexcept { return display_p3_; }
  bool is_h264() const noexcept { return codec_ == protocol::VideoCodec::H264; }
  const std::vector<protocol::Bytes>& parameter_sets() const noexcept { return parameter_sets_; }
  std::uint64_t sequence() const noexcept { return sequence_; }

 private:
  protocol::VideoCodec codec_;
  bool display_p3_;
  bool vui_logged_ = false;
  std::uint64_t sequence_ = 0;
  std::vector<protocol::Bytes> parameter_sets_;
};

}  // namespace slatewing::capture::mf

#ifdef _WIN32
struct ID3D11Device;

namespace slatewing {
class Clock;
}

namespace slatewing::capture::mf {

// How the transforms are searched for. The product searches with none
// added; a test adds MFT_ENUM_FLAG_LOCALMFT so that transforms it
// registered in its own process are found on the same path.
struct EncoderSearch {
  std::uint32_t added_enum_flags = 0;  // ORed into every MFTEnumEx call
};

// Starts Media Foundation once per process, then finds a hardware encoder
// transform for the requested codec (HEVC falls back to H.264) and opens
// the first that takes the settings. With `device` (the desktop source's,
// may be null) a transform that works with Direct3D 11 takes textures
// (encode_surface); any other takes system memory (encode_memory). `clock`
// bounds the asynchronous event wait and outlives the encoder.
Result<std::unique_ptr<VideoEncoder>, CaptureError> create_encoder(const EncoderConfig& config, ID3D11Device* device,
                                                                  Clock& clock, const EncoderSearch& search = {});

}  // namespace slatewing::capture::mf
#endif
