#include "capture/pipeline.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "capture/tests/stand_ins.hpp"

using namespace slatewing::capture;
using slatewing::Clock;
using namespace slatewing::capture::testing;
using namespace std::chrono_literals;
using slatewing::fail;
using slatewing::Result;
using slatewing::protocol::QualityMode;
using slatewing::protocol::VideoCodec;
using slatewing::protocol::Viewport;

namespace {

struct Expect {
  enum Kind { Idle, Sent, Error } kind = Idle;
  int image = 0;         // which desktop image the picture shows
  bool pointer = false;  // drawn in
  bool repeat = false;
  bool key = false;
  CaptureErrorKind error = CaptureErrorKind::Init;
};
Expect idle() { return {}; }
// flags: any of "pointer", "repeat", "key".
Expect sent(int image, std::string_view flags = "") {
  return {Expect::Sent, image, flags.find("pointer") != flags.npos, flags.find("repeat") != flags.npos,
          flags.find("key") != flags.npos};
}
Expect error(CaptureErrorKind kind) {
  Expect e;
  e.kind = Expect::Error;
  e.error = kind;
  return e;
}

struct Step {
  Result<AcquireOutcome, CaptureError> source;
  Expect expect;
  std::uint64_t queued = 0;
  std::function<void(CapturePipeline&)> before = {};
  int times = 1;
  Clock::Duration wait = 0ms;  // virtual time that passes before the step
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::uint64_t dropped = 0;
  QualityMode quality = QualityMode::Balanced;
  std::function<void(StandInBackend&, CaptureConfig&)> setup = {};
};

AcquireOutcome pointer_at(std::int32_t x, std::int32_t y) { return pointer_update(x, y, true, colour_pointer(32)); }

// A pipeline on stand-ins, with its pieces at hand.
struct Rig {
  explicit Rig(QualityMode quality = QualityMode::Balanced,
               const std::function<void(StandInBackend&, CaptureConfig&)>& setup = {})
      : backend(&clock) {
    config.display_id = "\\\\?\\DISPLAY#Test#1";
    config.target_width = 2732;
    config.target_height = 2048;
    config.quality = quality;
    if (setup) setup(backend, config);
    auto made = CapturePipeline::create(config, backend, sink, clock);
    if (!made) throw std::runtime_error(made.error().message());
    pipeline = std::move(*made);
  }
  ScriptedSource& source() { return *backend.source; }
  RecordingEncoder& encoder() { return *backend.encoder; }

  VirtualClock clock;
  StandInBackend backend;
  RecordingSink sink;
  CaptureConfig config;
  std::unique_ptr<CapturePipeline> pipeline;
};

void run(const Scenario& s) {
  Rig rig(s.quality, s.setup);
  int number = 0;
  for (const Step& step : s.steps) {
    for (int i = 0; i < step.times; ++i) {
      ++number;
      const std::string where = fmt::format("{}: step {}", s.name, number);
      if (step.before) step.before(*rig.pipeline);
      rig.clock.advance(step.wait);
      rig.source().script.push_back(step.source);
      const std::size_t units = rig.sink.units.size();
      const auto result = rig.pipeline->capture_frame(16, step.queued);
      const Expect& want = step.expect;
      if (want.kind == Expect::Error) {
        ASSERT_FALSE(result) << where;
        EXPECT_EQ(result.error().kind, want.error) << where;
        EXPECT_EQ(rig.sink.units.size(), units) << where;
        continue;
      }
      ASSERT_TRUE(result) << where << ": " << result.error().message();
      if (want.kind == Expect::Idle) {
        EXPECT_EQ(*result, CaptureStep::Idle) << where;
        EXPECT_EQ(rig.sink.units.size(), units) << where;
        continue;
      }
      EXPECT_EQ(*result, CaptureStep::Sent) << where;
      ASSERT_EQ(rig.sink.units.size(), units + 1) << where;
      const auto& call = rig.encoder().calls.back();
      ASSERT_NE(call.surface, nullptr) << where;
      EXPECT_EQ(call.surface->image, want.image) << where;
      EXPECT_EQ(call.surface->overlay.has_value(), want.pointer) << where;
      EXPECT_EQ(call.repeat, want.repeat) << where;
      EXPECT_EQ((rig.sink.units.back().flags & slatewing::protocol::kVideoFlagKeyframe) != 0, want.key) << where;
    }
  }
  EXPECT_EQ(rig.pipeline->capture_info().frames_dropped, s.dropped) << s.name;
}

Result<AcquireOutcome, CaptureError> source_error(CaptureError e) { return fail(std::move(e)); }

}  // namespace

TEST(CapturePipeline, DecisionsFrameByFrame) {
  auto hide_while_drawing = [](StandInBackend&, CaptureConfig& c) { c.hide_cursor_while_drawing = true; };
  auto pen = [](bool down) { return [down](CapturePipeline& p) { p.set_pen_drawing(down); }; };
  EncodedAccessUnit empty_unit;

  const Scenario scenarios[] = {
      {"new images are sent, the first as a key frame",
       {{new_image(), sent(1, "key")}, {new_image(), sent(2)}, {no_change(), idle()}}},
      {"an image that arrives while the queue is full is sent once it frees",
       {{new_image(), sent(1, "key")},
        {new_image(), idle(), 1},
        {new_image(), idle(), 2},
        {no_change(), sent(3)},
        {no_change(), idle()}},
       2},
      {"a burst ends with the last image, even in LowLatency",
       {{new_image(), sent(1, "key")},
        {new_image(), idle(), 1, {}, 5},
        {no_change(), sent(6)},
        {no_change(), idle(), 0, {}, 30}},
       5,
       QualityMode::LowLatency},
      {"a pointer move while the queue is full reaches the tablet",
       {{new_image(), sent(1, "key")},
        {pointer_at(100, 100), idle(), 1},
        {no_change(), sent(1, "pointer")},
        {pointer_at(300, 300), idle(), 1},  // drawn before, moved while the queue is full
        {no_change(), sent(1, "pointer")}},
       2},
      {"LowLatency never repeats a still picture",
       {{new_image(), sent(1, "key")}, {no_change(), idle(), 0, {}, 40}},
       0,
       QualityMode::LowLatency},
      {"Balanced repeats a still picture once, as a key frame",
       {{new_image(), sent(1, "key")},
        {no_change(), idle(), 0, {}, 14},
        {no_change(), sent(1, "repeat key")},
        {no_change(), idle(), 0, {}, 40}}},
      {"a queued frame holds the repeat back",
       {{new_image(), sent(1, "key")}, {no_change(), idle(), 1, {}, 1, 300ms}, {no_change(), sent(1, "repeat key")}}},
      {"a new image after a repeat allows the next repeat",
       {{new_image(), sent(1, "key")},
        {no_change(), sent(1, "repeat key"), 0, {}, 1, 300ms},
        {new_image(), sent(2)},
        {no_change(), sent(2, "repeat key"), 0, {}, 1, 300ms}}},
      {"the pointer is drawn where it overlaps the streamed region",
       {{new_image(), sent(1, "key")},
        {pointer_at(100, 100), sent(1, "pointer")},
        {pointer_at(1500, 900), sent(1)},            // moved out: one more picture without it
        {pointer_at(1600, 900), idle()},             // still out
        {pointer_at(950, 530), sent(1, "pointer")},  // partly inside
        {pointer_update(950, 530, false), sent(1)},  // hidden
        {pointer_update(100, 100, false), idle()}},
       0,
       QualityMode::Balanced,
       [](StandInBackend&, CaptureConfig& c) {
         c.viewport = {0, 0, 0.5, 0.5};
       }},
      {"the pointer hides while the pen draws, when asked",
       {{new_image(), sent(1, "key")},
        {pointer_at(100, 100), sent(1, "pointer")},
        {no_change(), sent(1), 0, pen(true)},
        {no_change(), idle()},
        {pointer_at(120, 100), idle()},
        {no_change(), sent(1, "pointer"), 0, pen(false)}},
       0,
       QualityMode::LowLatency,
       hide_while_drawing},
      {"without hiding, drawing keeps the pointer",
       {{new_image(), sent(1, "key")}, {pointer_at(100, 100), sent(1, "pointer")}, {no_change(), idle(), 0, pen(true)}},
       0,
       QualityMode::LowLatency},
      {"a re-opened duplication asks for a key frame",
       {{new_image(), sent(1, "key")}, {new_image(), sent(2)}, {reopened(), idle()}, {no_change(), sent(2, "key")}},
       0,
       QualityMode::LowLatency},
      {"a key-frame request on a still screen is answered",
       {{new_image(), sent(1, "key")},
        {new_image(), sent(2)},
        {no_change(), sent(2, "key"), 0, [](CapturePipeline& p) { p.request_keyframe(); }},
        {no_change(), idle()}},
       0,
       QualityMode::LowLatency},
      {"a key-frame request waits for a free queue",
       {{new_image(), sent(1, "key")},
        {no_change(), idle(), 1, [](CapturePipeline& p) { p.request_keyframe(); }},
        {no_change(), sent(1, "key")}},
       0,
       QualityMode::LowLatency},
      {"a viewport change on a still screen is shown",
       {{new_image(), sent(1, "key")},
        {no_change(), sent(1, "key"), 0,
         [](CapturePipeline& p) {
           p.set_viewport({0.25, 0.25, 0.5, 0.5});
         }}},
       0,
       QualityMode::LowLatency},
      {"GDI mode skips while the queue is full",
       {{skipped(), idle(), 1}, {skipped(), idle(), 1}, {new_image(), sent(1, "key")}},
       2},
      {"an image that cannot take the pointer is never re-composed for it",
       {{pointer_at(100, 100), idle()},
        {new_image(), sent(1, "key")},
        {no_change(), idle(), 0, {}, 5},
        {pointer_at(200, 100), idle()}},
       0,
       QualityMode::LowLatency,
       [](StandInBackend& b, CaptureConfig&) { b.source->takes_pointer = false; }},
      {"source errors pass through and the pipeline goes on",
       {{source_error(CaptureError::device_lost("AcquireNextFrame device lost")), error(CaptureErrorKind::DeviceLost)},
        {new_image(), sent(1, "key")}}},
  };
  for (const auto& s : scenarios) run(s);
}

TEST(CapturePipeline, EmptyEncoderOutputIsAnErrorAndThePictureIsRetried) {
  Rig rig(QualityMode::LowLatency);
  rig.encoder().script.push_back(EncodedAccessUnit{});  // packing found no NAL unit
  rig.source().script = {new_image()};
  const auto step = rig.pipeline->capture_frame(16, 0);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind, CaptureErrorKind::Encoder);
  EXPECT_TRUE(rig.sink.units.empty());
  EXPECT_EQ(rig.pipeline->capture_info().frames_encoded, 0u);
  // The next free step sends the same picture, as a key frame.
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  ASSERT_EQ(rig.sink.units.size(), 1u);
  EXPECT_TRUE(rig.sink.units[0].flags & slatewing::protocol::kVideoFlagKeyframe);
  EXPECT_EQ(rig.encoder().calls.back().surface->image, 1);
}

TEST(CapturePipeline, EncoderWithoutOutputYetCountsNothing) {
  Rig rig;
  rig.encoder().script.push_back(std::optional<EncodedAccessUnit>{});
  rig.source().script = {new_image(), new_image()};
  EXPECT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Idle);
  EXPECT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  const auto info = rig.pipeline->capture_info();
  EXPECT_EQ(info.frames_encoded, 1u);
  EXPECT_EQ(info.frames_dropped, 0u);
  // Nothing was pending after the first: the picture went to the encoder.
  EXPECT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Idle);
}

TEST(CapturePipeline, PointerBlockIsReadDrawnAndWrittenAtItsRegion) {
  struct Case {
    const char* what;
    std::int32_t x, y;
    Viewport viewport;
    PixelRect want;  // the block read back and written into the picture
  } cases[] = {
      {"inside", 100, 200, {0, 0, 1, 1}, {100, 200, 32, 32}},
      // Clipped to the desktop, not to the crop: the converter crops.
      {"off the left and bottom of the desktop", -10, 1070, {0, 0, 1, 1}, {0, 1070, 22, 10}},
      {"partly outside the crop", 950, 530, {0, 0, 0.5, 0.5}, {950, 530, 32, 32}},
  };
  for (const auto& c : cases) {
    Rig rig(QualityMode::Balanced, [&](StandInBackend&, CaptureConfig& config) { config.viewport = c.viewport; });
    rig.source().script = {new_image(), pointer_update(c.x, c.y, true, colour_pointer(32, 128))};
    ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent) << c.what;
    ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent) << c.what;
    ASSERT_EQ(rig.source().reads, std::vector<PixelRect>{c.want}) << c.what;
    const auto* surface = rig.encoder().calls.back().surface;
    ASSERT_EQ(surface->overlay, c.want) << c.what;
    ASSERT_EQ(surface->block.size(), std::size_t{c.want.width} * c.want.height * 4) << c.what;
    // Grey 0x80 under (0x10, 0x20, 0x30) at alpha 128: (s*128 + 0x80*127 + 127) / 255.
    EXPECT_EQ(surface->block[0], (0x10 * 128 + 0x80 * 127 + 127) / 255) << c.what;
    EXPECT_EQ(surface->block[2], (0x30 * 128 + 0x80 * 127 + 127) / 255) << c.what;
    EXPECT_EQ(surface->block[3], 255) << c.what;
  }
}

TEST(CapturePipeline, CreationSizesAndLabels) {
  struct Case {
    const char* what;
    QualityMode quality;
    std::uint32_t fps;
    bool p3, hdr;
    std::uint32_t want_w, want_h, want_mbps, want_fps;
    bool want_p3;
  } cases[] = {
      {"4K LowLatency", QualityMode::LowLatency, 0, false, false, 1920, 1080, 25, 60, false},
      {"4K Balanced", QualityMode::Balanced, 1000, true, false, 2732, 1536, 42, 240, true},
      {"4K HighDetail, HDR: P3 asked, BT.709 produced", QualityMode::HighDetail, 30, true, true, 2732, 1536, 65, 30,
       false},
  };
  for (const auto& c : cases) {
    Rig rig(c.quality, [&](StandInBackend& b, CaptureConfig& config) {
      b.source->source_info.capture_width = 3840;
      b.source->source_info.capture_height = 2160;
      b.source->source_info.hdr = c.hdr;
      config.fps = c.fps;
      config.display_p3 = c.p3;
    });
    const EncoderConfig& e = rig.encoder().config;
    EXPECT_EQ(rig.backend.opened_id, "\\\\?\\DISPLAY#Test#1") << c.what;
    EXPECT_EQ(e.width, c.want_w) << c.what;
    EXPECT_EQ(e.height, c.want_h) << c.what;
    EXPECT_EQ(e.bitrate_mbps, c.want_mbps) << c.what;
    EXPECT_EQ(e.fps, c.want_fps) << c.what;
    EXPECT_EQ(e.display_p3, c.want_p3) << c.what;
    EXPECT_EQ(rig.pipeline->config().fps, c.want_fps) << c.what;
    rig.source().script = {new_image()};
    ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent) << c.what;
    const ConvertRequest& r = rig.backend.converter->requests.back();
    EXPECT_EQ(r.out_width, c.want_w) << c.what;
    EXPECT_EQ(r.out_height, c.want_h) << c.what;
    EXPECT_EQ(r.p3, c.want_p3) << c.what;  // the mapping and the label agree
  }
}

TEST(CapturePipeline, ColourProfileChangesFollowTheOutput) {
  Rig rig(QualityMode::LowLatency);
  rig.source().script = {new_image()};
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);

  rig.pipeline->set_display_p3(true);
  EXPECT_EQ(rig.encoder().p3_changes, std::vector<bool>{true});
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);  // re-converted, as a key frame
  EXPECT_TRUE(rig.backend.converter->requests.back().p3);
  EXPECT_TRUE(rig.sink.units.back().flags & slatewing::protocol::kVideoFlagKeyframe);

  rig.pipeline->set_display_p3(true);  // no change: no key frame, nothing pending
  EXPECT_EQ(rig.encoder().p3_changes.size(), 1u);
  EXPECT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Idle);

  // The output turns HDR (seen when the duplication is re-created): back to BT.709.
  rig.source().source_info.hdr = true;
  rig.source().script = {reopened()};
  EXPECT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Idle);
  EXPECT_EQ(rig.encoder().p3_changes, (std::vector<bool>{true, false}));
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  EXPECT_FALSE(rig.backend.converter->requests.back().p3);
}

TEST(CapturePipeline, ViewportChangesTheCropNotTheSize) {
  Rig rig(QualityMode::LowLatency);
  rig.source().script = {new_image()};
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  rig.pipeline->set_viewport({0.75, 0.1, 0.5, nan});
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  const ConvertRequest& r = rig.backend.converter->requests.back();
  EXPECT_EQ(r.viewport, (Viewport{0.5, 0, 0.5, 1}));  // normalised
  EXPECT_EQ(r.out_width, rig.backend.converter->requests.front().out_width);
  EXPECT_EQ(r.out_height, rig.backend.converter->requests.front().out_height);
  EXPECT_EQ(rig.sink.units.back().viewport.x, 0.5f);
}

TEST(CapturePipeline, RepeatComesAtTheFirstIdleStepAfterTheThreshold) {
  for (QualityMode q : {QualityMode::Balanced, QualityMode::HighDetail}) {
    Rig rig(q);
    rig.source().script = {new_image()};
    ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
    const Clock::Instant sent_at = rig.clock.now();
    Clock::Instant before = sent_at;
    for (int i = 0; i < 100; ++i) {
      before = rig.clock.now();
      const auto step = rig.pipeline->capture_frame(16, 0);
      ASSERT_TRUE(step);
      if (*step == CaptureStep::Sent) break;
    }
    ASSERT_EQ(rig.pipeline->capture_info().frames_repeated, 1u);
    EXPECT_LT(before - sent_at, 250ms);           // the step before was still under the threshold
    EXPECT_GE(rig.clock.now() - sent_at, 250ms);  // and this one at or over it
    // The repeat is stamped with its own time.
    const auto& calls = rig.encoder().calls;
    EXPECT_EQ(calls.back().timestamp_ns - calls.front().timestamp_ns,
              static_cast<std::uint64_t>((rig.clock.now() - sent_at).count()));
  }
}

TEST(CapturePipeline, PacedToTheFrameRate) {
  Rig rig(QualityMode::Balanced, [](StandInBackend&, CaptureConfig& c) { c.fps = 50; });
  rig.source().script = {new_image(), new_image(), new_image()};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  // New images arrive at once; the pacer holds each to 20 ms after the one before.
  EXPECT_EQ(rig.clock.sleeps, (std::vector<Clock::Duration>{20ms, 20ms}));
  const auto& calls = rig.encoder().calls;
  EXPECT_EQ(calls[2].timestamp_ns - calls[1].timestamp_ns, 20'000'000u);

  rig.pipeline->set_fps(0);
  EXPECT_EQ(rig.pipeline->config().fps, 1u);
  EXPECT_EQ(rig.encoder().rate, 1u);
  rig.pipeline->set_fps(1000);
  EXPECT_EQ(rig.pipeline->config().fps, 240u);
  EXPECT_EQ(rig.encoder().rate, 240u);
}

TEST(CapturePipeline, MemoryInputEncodersGetTheFrameReadBack) {
  Rig rig(QualityMode::Balanced, [](StandInBackend& b, CaptureConfig&) { b.gpu_input = false; });
  rig.source().script = {new_image()};
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  EXPECT_EQ(rig.backend.converter->reads, 1);
  EXPECT_EQ(rig.encoder().calls.back().surface, nullptr);
  EXPECT_FALSE(rig.pipeline->capture_info().gpu_input);
}

TEST(CapturePipeline, InfoCountsAndNamesTheBackend) {
  Rig rig;
  rig.source().script = {new_image(), new_image(), no_change()};
  rig.source().script.push_back(no_change());
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);
  ASSERT_EQ(rig.pipeline->capture_frame(16, 1), CaptureStep::Idle);
  rig.clock.advance(300ms);
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);  // the dropped image
  rig.clock.advance(300ms);
  ASSERT_EQ(rig.pipeline->capture_frame(16, 0), CaptureStep::Sent);  // its repeat
  auto info = rig.pipeline->capture_info();
  EXPECT_EQ(info.frames_encoded, 3u);
  EXPECT_EQ(info.frames_dropped, 1u);
  EXPECT_EQ(info.frames_repeated, 1u);
  EXPECT_EQ(info.encoder_name, "Stand-in Encoder");
  EXPECT_EQ(info.adapter_description, "Stand-in Adapter");
  EXPECT_EQ(info.backend, "DXGI Desktop Duplication");
  EXPECT_EQ(info.capture_width, 1920u);
  EXPECT_EQ(info.encode_width, 1920u);
  EXPECT_EQ(info.encode_height, 1080u);
  EXPECT_FALSE(info.is_h264);
  rig.source().source_info.duplication = false;
  EXPECT_EQ(rig.pipeline->capture_info().backend, "GDI-to-D3D11 Fallback (DXGI E_ACCESSDENIED)");
}

TEST(CapturePipeline, CreationFailuresReleaseWhatWasOpened) {
  VirtualClock clock;
  RecordingSink sink;
  CaptureConfig config;
  {
    StandInBackend backend(&clock);
    backend.open_error = CaptureError::display_not_found("x");
    const auto p = CapturePipeline::create(config, backend, sink, clock);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), CaptureError::display_not_found("x"));
  }
  for (bool converter_fails : {true, false}) {
    StandInBackend backend(&clock);
    bool destroyed = false;
    backend.source->destroyed = &destroyed;
    (converter_fails ? backend.converter_error : backend.encoder_error) =
        CaptureError::encoder("no hardware MFT found for H264");
    const auto p = CapturePipeline::create(config, backend, sink, clock);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, CaptureErrorKind::Encoder);
    EXPECT_TRUE(destroyed);
  }
}

TEST(CapturePipeline, ShutdownEndsTheEncoderOnce) {
  for (bool explicit_shutdown : {true, false}) {
    Rig rig;
    const auto shutdowns = rig.encoder().shutdowns;
    if (explicit_shutdown) {
      rig.pipeline->shutdown();
      rig.pipeline->shutdown();
      EXPECT_EQ(*shutdowns, 1);
    }
    rig.pipeline.reset();
    EXPECT_EQ(*shutdowns, 1);
  }
}

TEST(EncodeSize, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::uint32_t cw, ch;
    Viewport vp;
    QualityMode q;
    std::uint32_t tw, th;
    std::pair<std::uint32_t, std::uint32_t> want;
  } cases[] = {
      {3840, 2160, {0, 0, 1, 1}, QualityMode::LowLatency, 2732, 2048, {1920, 1080}},
      {3840, 2160, {0, 0, 1, 1}, QualityMode::Balanced, 2732, 2048, {2732, 1536}},
      {3840, 2160, {0, 0, 1, 1}, QualityMode::Balanced, 2048, 2732, {2732, 1536}},      // only the sides matter
      {1920, 1080, {0, 0, nan, 1}, QualityMode::Balanced, 2732, 2048, {1920, 1080}},    // NaN: full width
      {1920, 1080, {0, 0, 0.5, 0.5}, QualityMode::HighDetail, 2732, 2048, {960, 540}},  // never scaled up
      {1081, 1921, {0, 0, 1, 1}, QualityMode::Balanced, 2732, 2048, {1080, 1920}},      // portrait, made even
      {2160, 3840, {0, 0, 1, 1}, QualityMode::LowLatency, 2732, 2048, {1080, 1920}},    // portrait box 1280 x 1920
      {100, 100, {0, 0, 0.01, 0.01}, QualityMode::Balanced, 2732, 2048, {16, 16}},      // at least 16 before the box
      {0, 0, {0, 0, 1, 1}, QualityMode::Balanced, 0, 0, {2, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encode_size(c.cw, c.ch, c.vp, c.q, c.tw, c.th), c.want)
        << c.cw << "x" << c.ch << " -> " << c.tw << "x" << c.th;
  EXPECT_EQ(quality_settings(QualityMode::LowLatency).idle_repeat, false);
  EXPECT_EQ(quality_settings(static_cast<QualityMode>(7)).bitrate_mbps, 42u);
}
