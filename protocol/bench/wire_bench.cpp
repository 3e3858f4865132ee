// Frame reading must cost about one copy of the bytes: 4 MiB video frames
// through the frame reader are measured beside a plain memcpy of the same
// bytes, and a pencil sample's encode + decode per message.
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>

#include "protocol/messages.hpp"
#include "protocol/wire.hpp"

namespace {

using namespace slatewing::protocol;

constexpr std::size_t kVideoBytes = 4 << 20;

VideoAccessUnit video_unit() {
  VideoAccessUnit unit;
  unit.data.resize(kVideoBytes);
  for (std::size_t i = 0; i < unit.data.size(); ++i) unit.data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  unit.sequence = 1;
  unit.timestamp_ns = 16'666'667;
  unit.codec = VideoCodec::Hevc;
  unit.flags = kVideoFlagKeyframe;
  return unit;
}

const Bytes& video_frame() {
  static const Bytes frame = *encode_message(video_unit());
  return frame;
}

void set_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

// Baseline: one copy of the whole frame into a buffer that already exists.
void BM_VideoFrame_Memcpy(benchmark::State& state) {
  const Bytes& src = video_frame();
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, src.size());
}
BENCHMARK(BM_VideoFrame_Memcpy);

// The frame reader fed in chunks of range(0) bytes (0: the whole frame in one
// append), drained after every append like a stream reader task; each frame
// comes out in its own buffer, which is released again.
void BM_VideoFrame_FrameReader(benchmark::State& state) {
  const Bytes& src = video_frame();
  const std::size_t chunk = state.range(0) ? static_cast<std::size_t>(state.range(0)) : src.size();
  FrameReader reader;
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(src);
    std::size_t frames = 0;
    while (!rest.empty()) {
      const std::size_t n = std::min(chunk, rest.size());
      reader.append(rest.first(n));
      rest = rest.subspan(n);
      auto frame = decode_frame(reader);
      if (frame && *frame) {
        benchmark::DoNotOptimize((*frame)->payload.data());
        ++frames;
      }
    }
    if (frames != 1) state.SkipWithError("frame not decoded");
  }
  set_bytes(state, src.size());
}
BENCHMARK(BM_VideoFrame_FrameReader)->Arg(0)->Arg(8192)->Arg(65536);

// Frame reader plus message decode; the message takes over the frame's buffer,
// where the reader put the access unit's bytes behind its split-off fields.
void BM_VideoFrame_FrameReaderAndDecodeMessage(benchmark::State& state) {
  const Bytes& src = video_frame();
  FrameReader reader;
  for (auto _ : state) {
    reader.append(src);
    auto frame = decode_frame(reader);
    if (!frame || !*frame) {
      state.SkipWithError("frame not decoded");
      break;
    }
    auto message = decode_message(std::move(**frame));
    if (!message) {
      state.SkipWithError("message not decoded");
      break;
    }
    benchmark::DoNotOptimize(std::get<VideoAccessUnit>(*message).data.data());
  }
  set_bytes(state, src.size());
}
BENCHMARK(BM_VideoFrame_FrameReaderAndDecodeMessage);

// The host's send side: one access unit into one complete frame.
void BM_VideoFrame_EncodeMessage(benchmark::State& state) {
  const ControlMessage unit = video_unit();
  for (auto _ : state) {
    auto bytes = encode_message(unit);
    benchmark::DoNotOptimize(bytes->data());
  }
  set_bytes(state, video_frame().size());
}
BENCHMARK(BM_VideoFrame_EncodeMessage);

PencilEvent pencil_sample() {
  PencilEvent e;
  e.event_type = PencilEventType{1};
  e.timestamp_ns = 123'456'789;
  e.sequence = 42;
  e.x = 0.5f;
  e.y = 0.25f;
  e.pressure = 0.7f;
  e.altitude = 1.1f;
  e.azimuth = 0.3f;
  e.roll = 0.0f;
  e.tool_type = PencilToolType{0};
  return e;
}

// encode_message, then the reader and decode_message, as one sample goes from
// tablet to host.
void BM_PencilEvent_EncodeDecode(benchmark::State& state) {
  const ControlMessage sample = pencil_sample();
  FrameReader reader;
  for (auto _ : state) {
    auto bytes = encode_message(sample);
    reader.append(*bytes);
    auto frame = decode_frame(reader);
    auto message = decode_message(**frame);
    benchmark::DoNotOptimize(std::get<PencilEvent>(*message).pressure);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PencilEvent_EncodeDecode);

void BM_PencilEvent_Encode(benchmark::State& state) {
  const ControlMessage sample = pencil_sample();
  for (auto _ : state) {
    auto bytes = encode_message(sample);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PencilEvent_Encode);

void BM_PencilEvent_Decode(benchmark::State& state) {
  const Bytes bytes = *encode_message(pencil_sample());
  const std::span<const std::uint8_t> payload(bytes.data() + kFrameHeaderSize, bytes.size() - kFrameHeaderSize);
  for (auto _ : state) {
    auto message = decode_message(MessageKind::PencilEvent, payload);
    benchmark::DoNotOptimize(std::get<PencilEvent>(*message).pressure);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PencilEvent_Decode);

}  // namespace
