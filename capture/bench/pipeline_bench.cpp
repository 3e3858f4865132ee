// The capture pipeline's own work per frame (decisions, crop, pointer
// composition of a 64x64 colour pointer, bookkeeping) on lean stand-ins for
// the source, converter and encoder that copy only what the real path copies
// through the CPU: the pointer block read back and written again. Beside it,
// pointer composition against a plain alpha-blend loop over the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/cursor.hpp"
#include "capture/pipeline.hpp"

namespace {

using namespace slatewing::capture;
using slatewing::Clock;
using slatewing::Result;
using slatewing::Status;

// Time moves only when the pacer waits.
class BenchClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void sleep_for(Duration d) override {
    // A zero or negative wait leaves the time as it is, so this clock cannot run backwards.
    if (d > Duration::zero()) now_ += d;
  }

 private:
  Instant now_{};
};

// A colour pointer whose alpha runs through transparent, opaque and blended values.
PointerShape test_pointer() {
  PointerShape s;
  s.type = PointerShapeType::Color;
  s.width = s.height = 64;
  s.pitch = 64 * 4;
  s.bytes.resize(64 * 64 * 4);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &s.bytes[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 4);
      p[2] = static_cast<std::uint8_t>(x + y);
      // Wraps at 256, so one shape takes all three paths of the colour drawing: (0, 0) gives 0 and
      // is skipped, (1, 0) gives 7 and is blended, (36, 1) gives 252 + 3 = 255 and is copied.
      p[3] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
    }
  }
  return s;
}

struct Surface final : GpuSurface {};

// A desktop in memory; every step brings a new image and moves the pointer.
class BenchSource final : public DesktopSource {
 public:
  BenchSource(std::uint32_t w, std::uint32_t h) : w_(w), h_(h), desktop_(std::size_t{w} * h * 4, 0x80) {}

  Result<AcquireOutcome, CaptureError> acquire(std::uint32_t, bool) override {
    AcquireOutcome o{AcquireStatus::Updated, {true, PointerPosition{true, x_, 300}, std::nullopt}};
    // The shape comes with the first step alone, as desktop duplication reports it when it
    // changes; later steps carry just the position.
    if (first_) {
      o.update.shape = test_pointer();
      first_ = false;
    }
    // Moves 107 pixels a step (100, 207, 314, ...) and stays within 100..1099. With y fixed at
    // 300, the 64 x 64 pointer lies wholly inside even the 1920 x 1080 desktop, so it is not
    // clipped and each step handles a block of the same size.
    x_ = (x_ + 7) % 1000 + 100;
    return o;
  }
  DesktopImage image() const override { return {w_, h_, true}; }
  // Nothing is checked here: r must lie inside the desktop, and out must hold r.width * r.height *
  // 4 bytes.
  Status<CaptureError> read_pixels(const PixelRect& r, std::span<std::uint8_t> out) override {
    // As the staging map is copied: row by row.
    for (std::uint32_t row = 0; row < r.height; ++row)
      std::memcpy(out.data() + std::size_t{row} * r.width * 4,
                  desktop_.data() + (std::size_t{r.y + row} * w_ + r.x) * 4, std::size_t{r.width} * 4);
    return {};
  }
  Result<SurfaceRef, CaptureError> compose(const PixelRect* r, std::span<const std::uint8_t> pixels) override {
    // As UpdateSubresource takes the block: row by row into the working copy.
    if (r) {
      for (std::uint32_t row = 0; row < r->height; ++row)
        std::memcpy(working_.data() + std::size_t{row} * r->width * 4, pixels.data() + std::size_t{row} * r->width * 4,
                    std::size_t{r->width} * 4);
    }
    return surface_;
  }
  SourceInfo info() const override { return {"bench", true, w_, h_, false}; }

 private:
  std::uint32_t w_, h_;
  std::vector<std::uint8_t> desktop_;
  // Room for exactly one 64 x 64 BGRA block, the full size of the test pointer; compose relies on
  // that and does not check, so a larger pointer needs a larger buffer.
  std::vector<std::uint8_t> working_ = std::vector<std::uint8_t>(64 * 64 * 4);
  SurfaceRef surface_ = std::make_shared<Surface>();
  std::int32_t x_ = 100;
  bool first_ = true;
};

class BenchConverter final : public FrameConverter {
 public:
  Result<Nv12Frame, CaptureError> convert(const GpuSurface&, const ConvertRequest& r) override {
    // The same surface is handed out for every frame, so conversion adds no allocation of a
    // surface to the measured time.
    return Nv12Frame{ring_, r.timestamp_ns, r.viewport, r.out_width, r.out_height};
  }
  Result<std::vector<std::uint8_t>, CaptureError> read_nv12(const Nv12Frame&) override {
    return std::vector<std::uint8_t>{};
  }

 private:
  SurfaceRef ring_ = std::make_shared<Surface>();
};

class BenchEncoder final : public VideoEncoder {
 public:
  EncodeResult encode_surface(const Nv12Frame& f, bool) override {
    EncodedAccessUnit u;
    // A token payload: the encoder's own cost stays out of the figures, while the frame still
    // yields a unit with its timestamp.
    u.data.assign(16, 1);
    u.timestamp_ns = f.timestamp_ns;
    return u;
  }
  EncodeResult encode_memory(std::span<const std::uint8_t>, std::uint64_t, const slatewing::protocol::Viewport&,
                             bool) override {
    return std::nullopt;
  }
  void request_keyframe() override {}
  void set_rate(std::uint32_t) override {}
  void set_display_p3(bool v) override { p3_ = v; }
  bool display_p3() const override { return p3_; }
  void shutdown() override {}
  EncoderInfo info() const override { return {"bench", false, true, false}; }

 private:
  bool p3_ = false;
};

class BenchBackend final : public CaptureBackend {
 public:
  BenchBackend(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
  Result<std::unique_ptr<DesktopSource>, CaptureError> open_source(std::string_view) override {
    return std::unique_ptr<DesktopSource>(std::make_unique<BenchSource>(w_, h_));
  }
  Result<std::unique_ptr<FrameConverter>, CaptureError> create_converter(DesktopSource&) override {
    return std::unique_ptr<FrameConverter>(std::make_unique<BenchConverter>());
  }
  Result<std::unique_ptr<VideoEncoder>, CaptureError> create_encoder(DesktopSource&, const EncoderConfig&) override {
    return std::unique_ptr<VideoEncoder>(std::make_unique<BenchEncoder>());
  }

 private:
  std::uint32_t w_, h_;
};

class KeepLast final : public AccessUnitSink {
 public:
  // Each unit replaces the one before, so memory does not grow with the number of iterations.
  void send(EncodedAccessUnit unit) override { last = std::move(unit); }
  EncodedAccessUnit last;
};

// Times capture_frame on a pipeline built once, before the loop, for the desktop size given by the
// two arguments.
void BM_PipelineFrame(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  // The pipeline is created from these objects and declared after them, so it is destroyed first,
  // while they still exist.
  BenchBackend backend(w, h);
  KeepLast sink;
  BenchClock clock;
  CaptureConfig config;
  config.target_width = 2732;
  config.target_height = 2048;
  // Three quarters of each side from the top-left corner; by crop_rect that is 1440 x 810 of a
  // 1920 x 1080 desktop.
  config.viewport = {0.0, 0.0, 0.75, 0.75};
  auto pipeline = CapturePipeline::create(config, backend, sink, clock);
  if (!pipeline) {
    state.SkipWithError("pipeline not created");
    return;
  }
  for (auto _ : state) {
    auto step = (*pipeline)->capture_frame(16, 0);
    benchmark::DoNotOptimize(step);
  }
  // A step that encoded nothing would be cheaper and flatter the average, so a count that differs
  // from the iterations fails the run.
  if ((*pipeline)->capture_info().frames_encoded != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("not every step was encoded");
}
BENCHMARK(BM_PipelineFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// The same 64 x 64 pixels both ways.
struct BlendInput {
  PointerShape shape = test_pointer();
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(64 * 64 * 4, 0x80);
};

void BM_DrawCursor64(benchmark::State& state) {
  BlendInput in;
  // The whole shape, with no part clipped away.
  const CursorRegion region{0, 0, 0, 0, 64, 64};
  for (auto _ : state) {
    // The block is not restored between iterations, so its colours drift towards the pointer's.
    // The cost stays comparable, because the path taken for a pixel depends on the shape's alpha
    // and not on the block.
    draw_cursor(in.block, 64 * 4, region, in.shape);
    benchmark::DoNotOptimize(in.block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_DrawCursor64);

// Baseline: straight alpha over the same pixels, the loop anyone would write.
void BM_PlainAlphaBlend64(benchmark::State& state) {
  BlendInput in;
  for (auto _ : state) {
    const std::uint8_t* s = in.shape.bytes.data();
    std::uint8_t* d = in.block.data();
    for (int i = 0; i < 64 * 64; ++i, s += 4, d += 4) {
      const unsigned a = s[3];
      // Adding 127 before the division rounds to the nearest value: colour 200 over 128 at alpha
      // 128 is (25600 + 16256 + 127) / 255 = 164. Alpha 0 and 255 get no shortcut here, unlike in
      // draw_cursor, though the colours come out the same.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (255 - a) + 127) / 255);
      d[3] = 255;
    }
    benchmark::DoNotOptimize(in.block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_PlainAlphaBlend64);

}  // namespace
