#pragma once
// Stand-ins for the capture pipeline's seams: a desktop source that plays a
// script, a converter and an encoder that record what they were given, a
// sink that keeps what it was sent, and a backend that hands them out.
// Written from what the pipeline expects of the real pieces; no pixels pass
// except the pointer block, as on the real path.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/testing/virtual_clock.hpp"
#include "capture/access_unit_sink.hpp"
#include "capture/capture_backend.hpp"

namespace slatewing::capture::testing {

using slatewing::testing::VirtualClock;

// What compose made: which image (1 for the first), and the pointer block
// written into the copy, if any.
struct StandInSurface final : GpuSurface {
  int image = 0;
  std::optional<PixelRect> overlay;
  std::vector<std::uint8_t> block;
};

// Script entries.
inline AcquireOutcome new_image() {
  AcquireOutcome o{AcquireStatus::Updated, {}};
  o.update.new_image = true;
  return o;
}
inline AcquireOutcome pointer_update(std::int32_t x, std::int32_t y, bool visible = true) {
  AcquireOutcome o{AcquireStatus::Updated, {}};
  o.update.pointer = PointerPosition{visible, x, y};
  return o;
}
inline AcquireOutcome pointer_update(std::int32_t x, std::int32_t y, bool visible, PointerShape shape) {
  AcquireOutcome o = pointer_update(x, y, visible);
  o.update.shape = std::move(shape);
  return o;
}
inline AcquireOutcome no_change() { return {AcquireStatus::NoChange, {}}; }
inline AcquireOutcome skipped() { return {AcquireStatus::Skipped, {}}; }
inline AcquireOutcome reopened() { return {AcquireStatus::Reopened, {}}; }

// A 64 x 64 colour pointer, opaque, one colour.
inline PointerShape colour_pointer(std::uint32_t side = 64, std::uint8_t alpha = 255) {
  PointerShape s;
  s.type = PointerShapeType::Color;
  s.width = s.height = side;
  s.pitch = side * 4;
  s.bytes.resize(std::size_t{s.pitch} * side);
  for (std::size_t i = 0; i < s.bytes.size(); i += 4) {
    s.bytes[i] = 0x10, s.bytes[i + 1] = 0x20, s.bytes[i + 2] = 0x30, s.bytes[i + 3] = alpha;
  }
  return s;
}

class ScriptedSource final : public DesktopSource {
 public:
  explicit ScriptedSource(VirtualClock* clock = nullptr) : clock_(clock) {}

  std::deque<Result<AcquireOutcome, CaptureError>> script;  // empty: NoChange
  std::uint32_t width = 1920, height = 1080;
  bool takes_pointer = true;
  SourceInfo source_info{"Stand-in Adapter", true, 1920, 1080, false};
  bool* destroyed = nullptr;

  // Recorded.
  std::vector<bool> discards;
  std::vector<PixelRect> reads;
  int images = 0;  // images delivered so far
  int composes = 0;

  ~ScriptedSource() override {
    if (destroyed) *destroyed = true;
  }

  Result<AcquireOutcome, CaptureError> acquire(std::uint32_t timeout_ms, bool discard) override {
    discards.push_back(discard);
    if (script.empty()) {
      // Nothing arrives: the wait runs out.
      if (clock_) clock_->advance(std::chrono::milliseconds(timeout_ms));
      return no_change();
    }
    auto next = std::move(script.front());
    script.pop_front();
    if (next && next->status == AcquireStatus::NoChange && clock_)
      clock_->advance(std::chrono::milliseconds(timeout_ms));
    if (next && next->status == AcquireStatus::Updated && next->update.new_image) ++images;
    return next;
  }

  DesktopImage image() const override {
    if (images == 0) return {};
    return {width, height, takes_pointer};
  }

  Status<CaptureError> read_pixels(const PixelRect& rect, std::span<std::uint8_t> out) override {
    reads.push_back(rect);
    // A mid-grey desktop.
    const std::size_t n = std::size_t{rect.width} * rect.height * 4;
    for (std::size_t i = 0; i < n; i += 4) out[i] = out[i + 1] = out[i + 2] = 0x80, out[i + 3] = 0xFF;
    return {};
  }

  Result<SurfaceRef, CaptureError> compose(const PixelRect* overlay, std::span<const std::uint8_t> pixels) override {
    ++composes;
    auto s = std::make_shared<StandInSurface>();
    s->image = images;
    if (overlay) {
      s->overlay = *overlay;
      s->block.assign(pixels.begin(), pixels.end());
    }
    return SurfaceRef(std::move(s));
  }

  SourceInfo info() const override { return source_info; }

 private:
  VirtualClock* clock_;
};

class RecordingConverter final : public FrameConverter {
 public:
  std::vector<ConvertRequest> requests;
  int reads = 0;

  Result<Nv12Frame, CaptureError> convert(const GpuSurface& source, const ConvertRequest& request) override {
    requests.push_back(request);
    // The frame keeps the surface it was made from, so tests can tell images apart.
    auto ref = std::make_shared<StandInSurface>(static_cast<const StandInSurface&>(source));
    return Nv12Frame{std::move(ref), request.timestamp_ns, request.viewport, request.out_width, request.out_height};
  }

  Result<std::vector<std::uint8_t>, CaptureError> read_nv12(const Nv12Frame& frame) override {
    ++reads;
    return std::vector<std::uint8_t>(std::size_t{frame.width} * frame.height * 3 / 2);
  }
};

// Keeps a key-frame request pending until a picture is submitted as a key
// frame, as the hardware encoder does; the first picture is a key frame.
class RecordingEncoder final : public VideoEncoder {
 public:
  struct Call {
    const StandInSurface* surface = nullptr;  // null for memory input
    std::uint64_t timestamp_ns = 0;
    protocol::Viewport viewport;
    bool repeat = false;
    bool keyframe = false;
  };

  explicit RecordingEncoder(EncoderConfig config, bool gpu_input = true)
      : config(config), rate(config.fps), p3(config.display_p3), gpu_input(gpu_input) {}

  EncoderConfig config;
  std::uint32_t rate;
  bool p3;
  bool gpu_input;
  bool keyframe_pending = true;
  std::shared_ptr<int> shutdowns = std::make_shared<int>(0);  // outlives the encoder
  int keyframe_requests = 0;
  std::vector<bool> p3_changes;
  std::vector<Call> calls;
  // Scripted results for the next calls; empty: one access unit per picture.
  std::deque<EncodeResult> script;

  EncodeResult encode_surface(const Nv12Frame& frame, bool repeat) override {
    return take(static_cast<const StandInSurface*>(frame.texture.get()), frame.timestamp_ns, frame.viewport, repeat);
  }
  EncodeResult encode_memory(std::span<const std::uint8_t> nv12, std::uint64_t timestamp_ns,
                             const protocol::Viewport& viewport, bool repeat) override {
    if (nv12.size() < std::size_t{config.width} * config.height * 3 / 2)
      return fail(CaptureError::encoder("NV12 buffer too small"));
    return take(nullptr, timestamp_ns, viewport, repeat);
  }

  void request_keyframe() override {
    ++keyframe_requests;
    keyframe_pending = true;
  }
  void set_rate(std::uint32_t fps) override { rate = std::clamp<std::uint32_t>(fps, 1, 240); }
  void set_display_p3(bool v) override {
    p3 = v;
    p3_changes.push_back(v);
  }
  bool display_p3() const override { return p3; }
  void shutdown() override { ++*shutdowns; }
  EncoderInfo info() const override {
    return {"Stand-in Encoder", config.codec == protocol::VideoCodec::H264, gpu_input, false};
  }

 private:
  EncodeResult take(const StandInSurface* surface, std::uint64_t ts, const protocol::Viewport& vp, bool repeat) {
    const bool key = repeat || keyframe_pending;
    calls.push_back({surface, ts, vp, repeat, key});
    if (!script.empty()) {
      auto r = std::move(script.front());
      script.pop_front();
      if (r) keyframe_pending = keyframe_pending && !key;
      return r;
    }
    keyframe_pending = false;
    EncodedAccessUnit unit;
    unit.data = {0, 0, 0, 2, 0x26, 0x01};
    unit.sequence = ++sequence_;
    unit.timestamp_ns = ts;
    unit.viewport = {float(vp.x), float(vp.y), float(vp.width), float(vp.height)};
    unit.codec = config.codec;
    unit.flags = key ? protocol::kVideoFlagKeyframe : 0;
    return unit;
  }
  std::uint64_t sequence_ = 0;
};

class RecordingSink final : public AccessUnitSink {
 public:
  std::vector<EncodedAccessUnit> units;
  void send(EncodedAccessUnit unit) override { units.push_back(std::move(unit)); }
};

// Hands out one source, converter and encoder; keeps raw pointers for tests.
class StandInBackend final : public CaptureBackend {
 public:
  explicit StandInBackend(VirtualClock* clock = nullptr) : next_source(std::make_unique<ScriptedSource>(clock)) {
    source = next_source.get();
  }

  std::unique_ptr<ScriptedSource> next_source;
  ScriptedSource* source = nullptr;
  RecordingConverter* converter = nullptr;
  RecordingEncoder* encoder = nullptr;
  bool gpu_input = true;
  std::optional<CaptureError> open_error, converter_error, encoder_error;
  std::string opened_id;

  Result<std::unique_ptr<DesktopSource>, CaptureError> open_source(std::string_view display_id) override {
    opened_id = display_id;
    if (open_error) return fail(*open_error);
    return std::unique_ptr<DesktopSource>(std::move(next_source));
  }
  Result<std::unique_ptr<FrameConverter>, CaptureError> create_converter(DesktopSource&) override {
    if (converter_error) return fail(*converter_error);
    auto c = std::make_unique<RecordingConverter>();
    converter = c.get();
    return std::unique_ptr<FrameConverter>(std::move(c));
  }
  Result<std::unique_ptr<VideoEncoder>, CaptureError> create_encoder(DesktopSource&,
                                                                     const EncoderConfig& config) override {
    if (encoder_error) return fail(*encoder_error);
    auto e = std::make_unique<RecordingEncoder>(config, gpu_input);
    encoder = e.get();
    return std::unique_ptr<VideoEncoder>(std::move(e));
  }
};

}  // namespace slatewing::capture::testing
