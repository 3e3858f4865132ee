/*
 * Runs one capture session, from desktop changes to encoded access units handed to the sink.
 * create opens the source first, since converter and encoder are built on it. Each capture_frame
 * waits for the pacer, acquires from the source, and then either composes, converts and encodes a
 * new picture or considers repeating the last one. busy_ lets one encode run at a time, and
 * pending_ remembers that a picture is still owed, so dropped frames, failed encodes and key frame
 * requests are made good by a later step.
 */
#include "capture/pipeline.hpp"

#include <algorithm>
#include <cmath>

#include "capture/cursor.hpp"

namespace slatewing::capture {

namespace {

constexpr double kMinViewportSide = 1e-9;
constexpr std::string_view kDuplicationBackend = "DXGI Desktop Duplication";
constexpr std::string_view kGdiBackend = "GDI-to-D3D11 Fallback (DXGI E_ACCESSDENIED)";

// A NaN or infinite side counts as the full side, so it cannot reach the integer rounding.
double fraction(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; }

// Rounds down, 1081 to 1080, because NV12 shares one chroma sample among 2x2 pixels.
std::uint32_t even(std::uint32_t v) { return v & ~1u; }

std::uint32_t clamp_fps(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 1, 240); }

}  // namespace

QualitySettings quality_settings(protocol::QualityMode quality) noexcept {
  switch (quality) {
    // Without the idle repeat, resend_last sends nothing in this mode; the other modes repeat a
    // still picture once after 250 ms.
    case protocol::QualityMode::LowLatency: return {25, false, 0};
    case protocol::QualityMode::HighDetail: return {65, true, 250};
    case protocol::QualityMode::Balanced:
    default: return {42, true, 250};
  }
}

// Fits the cropped region into the target box, keeping its shape and never enlarging it. A full
// 2560x1440 capture with target 1920x1200 gets the factor min(0.75, 0.833) and becomes 1920x1080.
std::pair<std::uint32_t, std::uint32_t> encode_size(std::uint32_t capture_width, std::uint32_t capture_height,
                                                    const protocol::Viewport& viewport, protocol::QualityMode quality,
                                                    std::uint32_t target_width, std::uint32_t target_height) noexcept {
  const std::uint32_t cropped_w = round_to_u32(std::max<std::uint32_t>(capture_width, 2) * fraction(viewport.width));
  const std::uint32_t cropped_h = round_to_u32(std::max<std::uint32_t>(capture_height, 2) * fraction(viewport.height));
  const std::uint32_t sw = std::max<std::uint32_t>(cropped_w, 16);
  const std::uint32_t sh = std::max<std::uint32_t>(cropped_h, 16);

  // The target's sides are sorted, so its own orientation does not matter; the crop decides below
  // which way the box lies.
  std::uint32_t long_side = std::max<std::uint32_t>(std::max(target_width, target_height), 2);
  std::uint32_t short_side = std::max<std::uint32_t>(std::min(target_width, target_height), 2);
  if (quality == protocol::QualityMode::LowLatency) {
    long_side = std::min<std::uint32_t>(long_side, 1920);
    short_side = std::min<std::uint32_t>(short_side, 1280);
  }
  const bool portrait = cropped_h > sw;
  const std::uint32_t box_w = portrait ? short_side : long_side;
  const std::uint32_t box_h = portrait ? long_side : short_side;

  if (sw <= box_w && sh <= box_h) return {even(sw), even(sh)};
  const double factor = std::min(double(box_w) / sw, double(box_h) / sh);
  // A very thin crop can scale to below 2 pixels, which even would turn into 0; the converter
  // rejects anything under 2.
  return {std::max<std::uint32_t>(even(round_to_u32(sw * factor)), 2),
          std::max<std::uint32_t>(even(round_to_u32(sh * factor)), 2)};
}

CapturePipeline::CapturePipeline(CaptureConfig config, AccessUnitSink& sink, Clock& clock)
    : sink_(sink), clock_(clock), pacer_(config.fps, clock), config_(std::move(config)) {}

Result<std::unique_ptr<CapturePipeline>, CaptureError> CapturePipeline::create(CaptureConfig config,
                                                                               CaptureBackend& backend,
                                                                               AccessUnitSink& sink, Clock& clock) {
  auto source = backend.open_source(config.display_id);
  if (!source) return fail(std::move(source.error()));

  // Settled before construction so that pacer, encoder and config_ agree. An fps of 0 means 60
  // here, whereas set_fps makes it 1.
  config.fps = config.fps == 0 ? 60 : std::min<std::uint32_t>(config.fps, 240);
  std::unique_ptr<CapturePipeline> p(new CapturePipeline(std::move(config), sink, clock));
  p->source_ = std::move(*source);
  p->viewport_ = protocol::normalize_viewport(p->config_.viewport, kMinViewportSide);
  p->quality_ = quality_settings(p->config_.quality);

  const SourceInfo info = p->source_->info();
  p->hdr_ = info.hdr;
  std::tie(p->encode_width_, p->encode_height_) =
      encode_size(info.capture_width, info.capture_height, p->viewport_, p->config_.quality, p->config_.target_width,
                  p->config_.target_height);

  auto converter = backend.create_converter(*p->source_);
  if (!converter) return fail(std::move(converter.error()));
  p->converter_ = std::move(*converter);

  // Label the stream with what the converter produces: Display P3 only
  // where it maps into P3, which it does not for HDR output.
  const EncoderConfig encoder_config{p->encode_width_, p->encode_height_, p->quality_.bitrate_mbps,
                                     p->config_.fps,   p->config_.codec,  p->config_.display_p3 && !p->hdr_};
  auto encoder = backend.create_encoder(*p->source_, encoder_config);
  if (!encoder) return fail(std::move(encoder.error()));
  p->encoder_ = std::move(*encoder);
  p->gpu_input_ = p->encoder_->info().gpu_input;

  // Zero point of the frame timestamps.
  p->opened_at_ = clock.now();
  return p;
}

CapturePipeline::~CapturePipeline() { shutdown(); }

void CapturePipeline::shutdown() {
  // A pipeline whose creation failed part-way has no encoder, yet its destructor still comes
  // through here. The flag makes an explicit shutdown followed by destruction harmless.
  if (shut_down_ || !encoder_) return;
  shut_down_ = true;
  encoder_->shutdown();
}

std::uint64_t CapturePipeline::timestamp_ns(Clock::Instant t) const {
  const auto ns = (t - opened_at_).count();
  // An instant at or before the opening gives 0; a plain cast of a negative count would wrap to a
  // huge value.
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Tells whether the pointer would be visible in a picture composed now. A pointer outside the
// streamed crop does not count, so moving it there causes no encode.
bool CapturePipeline::pointer_shows() const {
  const DesktopImage image = source_->image();
  if (!image.takes_pointer || image.width == 0 || image.height == 0) return false;
  if (!pointer_.visible || !shape_ || (config_.hide_cursor_while_drawing && pen_drawing_)) return false;
  const auto region = cursor_region(pointer_.x, pointer_.y, *shape_, image.width, image.height);
  if (!region) return false;
  const CropRect crop = crop_rect(viewport_, image.width, image.height);
  // The sums are made in 64 bits so they cannot wrap. Edges are half-open: with a crop covering 0
  // to 960, a pointer whose left is 960 lies outside.
  const std::uint64_t left = region->dest_x, top = region->dest_y;
  const std::uint64_t right = left + region->width, bottom = top + region->height;
  return left < std::uint64_t{crop.left} + crop.width && crop.left < right &&
         top < std::uint64_t{crop.top} + crop.height && crop.top < bottom;
}

// One step of the capture loop. Sent means that a unit went to the sink; Idle covers everything
// else that is not an error, including drops.
Result<CaptureStep, CaptureError> CapturePipeline::capture_frame(std::uint32_t timeout_ms,
                                                                 std::uint64_t queued_frames) {
  pacer_.wait_next();
  // While frames are queued or an encode is running, the source is still read, so its image and
  // the pointer state stay current, but nothing is encoded.
  const bool discard = queued_frames > 0 || busy_.load(std::memory_order_acquire);
  auto acquired = source_->acquire(timeout_ms, discard);
  if (!acquired) return fail(std::move(acquired.error()));
  AcquireOutcome& outcome = *acquired;

  switch (outcome.status) {
    case AcquireStatus::Skipped: frames_dropped_.fetch_add(1, std::memory_order_relaxed); return CaptureStep::Idle;
    case AcquireStatus::Reopened:
      // The reopened output may have switched between HDR and SDR, so the colour is settled before
      // the key frame. The request also sets pending_, so a following step composes a picture even
      // if the screen stays still.
      sync_colour();
      request_keyframe();
      return CaptureStep::Idle;
    case AcquireStatus::NoChange: break;
    case AcquireStatus::Updated: {
      DesktopUpdate& u = outcome.update;
      const bool was_drawn = cursor_in_last_frame_;
      const bool pointer_update = u.pointer || u.shape;
      // Stored even when this update is dropped, so the next composition uses the latest pointer.
      if (u.pointer) pointer_ = *u.pointer;
      if (u.shape) shape_ = std::move(u.shape);
      // A pointer change alone needs a new picture if the pointer was in the last frame, and must
      // be erased or moved, or if it shows now.
      if (u.new_image || (pointer_update && (was_drawn || pointer_shows()))) {
        if (discard) {
          // Kept in the source's current image and sent when the queue frees.
          pending_ = true;
          frames_dropped_.fetch_add(1, std::memory_order_relaxed);
          return CaptureStep::Idle;
        }
        return compose_new(clock_.now());
      }
      break;
    }
  }

  // Nothing new to show from the source.
  if (!discard && source_->image().width > 0 && (pending_ || pointer_shows() != cursor_in_last_frame_))
    return compose_new(clock_.now());
  // The test above also catches a pointer that must appear or vanish without any source update, as
  // when set_pen_drawing changes.
  return resend_last(queued_frames);
}

// Claims busy_ around the whole composition. Losing the claim counts as a drop and leaves the
// picture pending. Failures come back as values, so the flag is released on those paths too.
Result<CaptureStep, CaptureError> CapturePipeline::compose_new(Clock::Instant t) {
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    pending_ = true;
    frames_dropped_.fetch_add(1, std::memory_order_relaxed);
    return CaptureStep::Idle;
  }
  auto step = compose_and_encode(t);
  busy_.store(false, std::memory_order_release);
  return step;
}

Result<CaptureStep, CaptureError> CapturePipeline::compose_and_encode(Clock::Instant t) {
  const DesktopImage image = source_->image();
  if (image.width == 0 || image.height == 0) return CaptureStep::Idle;
  // Until the encoder has taken it, the current image still waits to be sent.
  pending_ = true;

  Result<SurfaceRef, CaptureError> surface;
  const bool draw = pointer_shows();
  if (draw) {
    // pointer_shows has just found a region for these same inputs, so the optional holds a value.
    const CursorRegion region = *cursor_region(pointer_.x, pointer_.y, *shape_, image.width, image.height);
    const PixelRect rect{region.dest_x, region.dest_y, region.width, region.height};
    const std::size_t stride = std::size_t{region.width} * 4;
    const std::size_t bytes = stride * region.height;
    // The buffer only grows and is reused between frames; a 32x32 region uses 4096 bytes of it,
    // and the span hides any surplus.
    if (cursor_block_.size() < bytes) cursor_block_.resize(bytes);
    const std::span<std::uint8_t> block(cursor_block_.data(), bytes);
    // The pointer is blended on the CPU: read the pixels beneath it, draw over them, then hand the
    // block to compose with its place.
    if (auto read = source_->read_pixels(rect, block); !read) return fail(std::move(read.error()));
    draw_cursor(block, stride, region, *shape_);
    surface = source_->compose(&rect, block);
  } else {
    surface = source_->compose(nullptr, {});
  }
  if (!surface) return fail(std::move(surface.error()));
  cursor_in_last_frame_ = draw;

  // The P3 choice is taken from the encoder, not from the config, so the pixels match the colour
  // the stream is labelled with.
  auto frame = converter_->convert(
      **surface, ConvertRequest{encode_width_, encode_height_, viewport_, encoder_->display_p3(), timestamp_ns(t)});
  if (!frame) return fail(std::move(frame.error()));
  last_frame_ = *frame;

  auto unit = encode(*frame, false);
  if (!unit) return fail(std::move(unit.error()));
  // The encoder has taken the picture, even if it gave no unit back yet. The error returns above
  // leave pending_ set, so a later step tries again.
  pending_ = false;
  if (!*unit) return CaptureStep::Idle;
  // The pacer gets the time of acquisition, so conversion and encoding time does not stretch the
  // cadence.
  pacer_.mark_sent(t);
  ++frames_encoded_;
  last_encoded_at_ = clock_.now();
  // A new picture earns one new idle repeat.
  repeated_ = false;
  sink_.send(std::move(**unit));
  return CaptureStep::Sent;
}

// Encodes the last converted frame once more after the screen has been still for the threshold.
// There is one repeat per new picture, and none while frames are queued.
Result<CaptureStep, CaptureError> CapturePipeline::resend_last(std::uint64_t queued_frames) {
  if (queued_frames > 0 || !quality_.idle_repeat || repeated_ || !last_encoded_at_ || !last_frame_)
    return CaptureStep::Idle;
  const Clock::Instant now = clock_.now();
  // Never below 100 ms, whatever the settings say.
  const auto threshold = std::chrono::milliseconds(std::max<std::uint32_t>(quality_.idle_threshold_ms, 100));
  if (now - *last_encoded_at_ < threshold) return CaptureStep::Idle;

  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    frames_dropped_.fetch_add(1, std::memory_order_relaxed);
    return CaptureStep::Idle;
  }
  // Only the frame's description is copied; the texture is shared. It still holds the picture,
  // because it belongs to the latest conversion. The copy gets a fresh timestamp so that time
  // moves forward in the stream.
  Nv12Frame frame = *last_frame_;
  frame.timestamp_ns = timestamp_ns(now);
  auto unit = encode(frame, true);
  busy_.store(false, std::memory_order_release);
  if (!unit) return fail(std::move(unit.error()));
  if (!*unit) return CaptureStep::Idle;
  // Set only once a unit came out, so a failed or empty attempt is tried again in a later step.
  repeated_ = true;
  ++frames_encoded_;
  ++frames_repeated_;
  sink_.send(std::move(**unit));
  return CaptureStep::Sent;
}

// Feeds the encoder the texture itself if it takes GPU input, otherwise bytes read back through
// the converter, which waits for the GPU. The result is an error, success without a unit, or a
// unit; callers must tell all three apart.
EncodeResult CapturePipeline::encode(const Nv12Frame& frame, bool repeat) {
  EncodeResult unit;
  if (gpu_input_) {
    unit = encoder_->encode_surface(frame, repeat);
  } else {
    auto bytes = converter_->read_nv12(frame);
    if (!bytes) return fail(std::move(bytes.error()));
    unit = encoder_->encode_memory(*bytes, frame.timestamp_ns, frame.viewport, repeat);
  }
  // Packing output without a NAL unit gives empty data: no picture to send,
  // and the picture the tablet would have decoded from is lost.
  if (unit && *unit && (*unit)->data.empty()) {
    encoder_->request_keyframe();
    return fail(CaptureError::encoder("encoder output held no NAL unit (empty access unit)"));
  }
  return unit;
}

// Works out P3 from the user's wish and the output's HDR state. It stops if the encoder already
// agrees, which spares a needless key frame.
void CapturePipeline::sync_colour() {
  hdr_ = source_->info().hdr;
  const bool p3 = config_.display_p3 && !hdr_;
  if (p3 == encoder_->display_p3()) return;
  encoder_->set_display_p3(p3);
  request_keyframe();
}

void CapturePipeline::set_viewport(const protocol::Viewport& viewport) {
  // The encode size stays as create chose it, so the converter scales the new crop into frames of
  // the same size.
  viewport_ = protocol::normalize_viewport(viewport, kMinViewportSide);
  request_keyframe();
}

void CapturePipeline::set_fps(std::uint32_t fps) {
  // Clamped once here so that pacer, config_ and encoder receive the same rate.
  fps = clamp_fps(fps);
  pacer_.set_fps(fps);
  config_.fps = fps;
  encoder_->set_rate(fps);
}

void CapturePipeline::set_display_p3(bool display_p3) {
  // The wish is stored even while HDR overrides it, so it takes effect when sync_colour later
  // finds the output in SDR.
  config_.display_p3 = display_p3;
  sync_colour();
}

void CapturePipeline::set_hide_cursor_while_drawing(bool hide) { config_.hide_cursor_while_drawing = hide; }

// Nothing is composed here; the next capture_frame that is free to encode notices that the
// pointer's visibility has changed.
void CapturePipeline::set_pen_drawing(bool drawing) { pen_drawing_ = drawing; }

void CapturePipeline::request_keyframe() {
  encoder_->request_keyframe();
  // A key frame needs a picture: on a still screen, compose one.
  pending_ = true;
}

CaptureInfo CapturePipeline::capture_info() const {
  const SourceInfo source = source_->info();
  const EncoderInfo encoder = encoder_->info();
  CaptureInfo info;
  info.encoder_name = encoder.name;
  info.adapter_description = source.adapter_description;
  info.backend = std::string(source.duplication ? kDuplicationBackend : kGdiBackend);
  info.frames_encoded = frames_encoded_;
  // The counter is a plain statistic that orders no other data, so a relaxed read is enough.
  info.frames_dropped = frames_dropped_.load(std::memory_order_relaxed);
  info.frames_repeated = frames_repeated_;
  info.capture_width = source.capture_width;
  info.capture_height = source.capture_height;
  info.encode_width = encode_width_;
  info.encode_height = encode_height_;
  info.is_h264 = encoder.is_h264;
  info.gpu_input = encoder.gpu_input;
  info.async_encoder = encoder.async;
  return info;
}

}  // namespace slatewing::capture
