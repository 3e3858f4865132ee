#pragma once
// The capture pipeline: one display turned into encoded video, one paced
// step at a time, on the session's capture thread.
//
// It owns the desktop source, the converter and the encoder of one capture
// (made by a CaptureBackend) and a frame pacer, and decides per step whether
// a picture is composed and encoded, dropped, or repeated:
//   - A new desktop image, or a pointer update that shows, moves or removes
//     the pointer in the streamed region, is composed (pointer drawn in when
//     it shows) and encoded, unless the video queue still holds a frame or an
//     encode is in progress: then it is dropped, counted, and remembered as
//     pending. A pending picture is composed from the source's current image
//     at the next step with a free queue, even when nothing new arrives, so
//     the last image of a burst always reaches the tablet.
//   - Nothing new: when the pointer's visibility in the region changed (the
//     viewport moved, pen drawing began or ended while the pointer hides
//     during drawing) a picture is composed from the current image; otherwise
//     a still picture is sent again once as a key frame, 250 ms after the last
//     new picture (never in LowLatency).
//   - A viewport change, a colour-profile change and a key-frame request
//     make the current image pending, so they take effect on a still screen too.
// Every encoded access unit goes to the sink. Errors are returned unchanged
// and leave the pipeline usable; the owner decides whether to rebuild it.
//
// Only the capture thread calls it; it blocks only in the pacer's wait and
// the source's frame wait.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "capture/access_unit_sink.hpp"
#include "capture/capture_backend.hpp"
#include "capture/capture_error.hpp"
#include "base/clock.hpp"
#include "capture/pacer.hpp"
#include "protocol/core.hpp"
#include "protocol/messages.hpp"

namespace slatewing::capture {

struct CaptureConfig {
  std::string display_id;  // DisplayInfo::id of the display to capture
  protocol::Viewport viewport;
  // The box the encoded picture must fit; only its longer and shorter side matter.
  std::uint32_t target_width = 0, target_height = 0;
  std::uint32_t fps = 60;  // 0 means 60, above 240 means 240
  bool display_p3 = false;
  protocol::VideoCodec codec = protocol::VideoCodec::Hevc;
  bool hide_cursor_while_drawing = false;
  protocol::QualityMode quality = protocol::QualityMode::Balanced;
};

struct QualitySettings {
  std::uint32_t bitrate_mbps = 0;
  bool idle_repeat = false;
  std::uint32_t idle_threshold_ms = 0;  // below 100 counts as 100
};

// LowLatency 25 Mbps, no repeat; Balanced 42 and HighDetail 65 Mbps, a
// repeat after 250 ms. Values outside the enumeration read as Balanced.
QualitySettings quality_settings(protocol::QualityMode quality) noexcept;

// The encoded picture size for a capture of capture_width x capture_height
// shown through `viewport`: the cropped size, scaled down to fit the target
// box (turned to the picture's orientation; in LowLatency no larger than
// 1920 x 1280), even and at least 2; never scaled up.
std::pair<std::uint32_t, std::uint32_t> encode_size(std::uint32_t capture_width, std::uint32_t capture_height,
                                                    const protocol::Viewport& viewport, protocol::QualityMode quality,
                                                    std::uint32_t target_width, std::uint32_t target_height) noexcept;

struct CaptureInfo {
  std::string encoder_name;
  std::string adapter_description;
  std::string backend;               // "DXGI Desktop Duplication" or "GDI-to-D3D11 Fallback (DXGI E_ACCESSDENIED)"
  std::uint64_t frames_encoded = 0;  // new and repeated pictures that produced output
  std::uint64_t frames_dropped = 0;  // pictures acquired and not encoded
  std::uint64_t frames_repeated = 0;
  std::uint32_t capture_width = 0, capture_height = 0;
  std::uint32_t encode_width = 0, encode_height = 0;
  bool is_h264 = false;
  bool gpu_input = false;
  bool async_encoder = false;
};

// What one step did: handed an access unit to the sink, or nothing.
enum class CaptureStep : std::uint8_t { Idle, Sent };

class CapturePipeline {
 public:
  // Opens the display's source, then the converter and the encoder on it.
  // `backend`, `sink` and `clock` must outlive the pipeline.
  static Result<std::unique_ptr<CapturePipeline>, CaptureError> create(CaptureConfig config, CaptureBackend& backend,
                                                                       AccessUnitSink& sink, Clock& clock);
  ~CapturePipeline();  // shuts the encoder down
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  // One step: waits for the pacer, acquires with `timeout_ms` (the session
  // passes 16), and composes, encodes and sends, drops or repeats.
  // `queued_frames`: frames still waiting in the video queue.
  Result<CaptureStep, CaptureError> capture_frame(std::uint32_t timeout_ms, std::uint64_t queued_frames);

  // Normalised (minimum side 1e-9); requests a key frame. The encoded size stays.
  void set_viewport(const protocol::Viewport& viewport);
  // 0 becomes 1, above 240 becomes 240; re-times the pacer and the encoder.
  void set_fps(std::uint32_t fps);
  // Display P3 is mapped and declared only while the output is not HDR.
  void set_display_p3(bool display_p3);
  void set_hide_cursor_while_drawing(bool hide);
  // Set by the capture thread before each step: the pen is on the tablet.
  void set_pen_drawing(bool drawing);
  void request_keyframe();

  CaptureInfo capture_info() const;
  const CaptureConfig& config() const noexcept { return config_; }
  // Ends the encoder's stream; later calls and the destructor do nothing more.
  void shutdown();

 private:
  CapturePipeline(CaptureConfig config, AccessUnitSink& sink, Clock& clock);

  Result<CaptureStep, CaptureError> compose_new(Clock::Instant t);
  Result<CaptureStep, CaptureError> compose_and_encode(Clock::Instant t);
  Result<CaptureStep, CaptureError> resend_last(std::uint64_t queued_frames);
  EncodeResult encode(const Nv12Frame& frame, bool repeat);
  bool pointer_shows() const;
  void sync_colour();
  std::uint64_t timestamp_ns(Clock::Instant t) const;

  // The source outlives the converter and the encoder made on it.
  std::unique_ptr<DesktopSource> source_;
  std::unique_ptr<FrameConverter> converter_;
  std::unique_ptr<VideoEncoder> encoder_;
  AccessUnitSink& sink_;
  Clock& clock_;
  FramePacer pacer_;
  CaptureConfig config_;
  protocol::Viewport viewport_;
  QualitySettings quality_;
  std::uint32_t encode_width_ = 0, encode_height_ = 0;
  bool gpu_input_ = false;
  bool hdr_ = false;
  Clock::Instant opened_at_{};

  // Pointer as last reported, and whether the last composed picture has it.
  PointerPosition pointer_;
  std::optional<PointerShape> shape_;
  bool pen_drawing_ = false;
  bool cursor_in_last_frame_ = false;
  std::vector<std::uint8_t> cursor_block_;

  // The current image must still be composed and sent.
  bool pending_ = false;
  std::optional<Nv12Frame> last_frame_;
  std::optional<Clock::Instant> last_encoded_at_;
  bool repeated_ = false;
  std::atomic<bool> busy_{false};
  bool shut_down_ = false;

  std::uint64_t frames_encoded_ = 0;
  std::atomic<std::uint64_t> frames_dropped_{0};
  std::uint64_t frames_repeated_ = 0;
};

}  // namespace slatewing::capture
