// One pencil sample from a decoded PencilEvent to the pen backend's call
// (mapping, pressure curve, smoothing, frame fill), beside decoding the same
// 44-byte message from its payload, in the same run.
//
// The *Latency benchmarks time every call on its own and report the median
// and the 99th percentile in ns per sample (counters p50_ns, p99_ns), with
// the cost of the two clock reads that frame each call (ClockPairLatency).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "host/input/pen_injector.hpp"
#include "protocol/messages.hpp"

namespace {

using namespace slatewing;
using host::PenInjector;

// Takes every call and keeps only what a compiler cannot throw away.
class NullPenBackend final : public host::PenBackend {
 public:
  Result<host::PenDevice, host::Win32Error> create_pen_device() override { return host::PenDevice{1}; }
  Status<host::Win32Error> inject_pen_frame(host::PenDevice, const host::PenFrame& frame) override {
    benchmark::DoNotOptimize(frame);
    return {};
  }
  void destroy_pen_device(host::PenDevice) override {}
  Status<host::Win32Error> send_mouse(const host::MouseInput& input) override {
    benchmark::DoNotOptimize(input);
    return {};
  }
  void set_cursor_pos(host::PixelPoint) override {}
  host::VirtualScreen virtual_screen() override { return {-1920, 0, 4480, 1440}; }
};

// A stroke at 240 Hz: a slow curve across the tablet with varying pressure and tilt.
std::vector<protocol::PencilEvent> stroke(std::size_t n) {
  std::vector<protocol::PencilEvent> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& e = out[i];
    const double t = static_cast<double>(i) / n;
    e.event_type = static_cast<protocol::PencilEventType>(i == 0 ? 0 : 1);
    e.timestamp_ns = 1'000'000'000 + i * 4'166'667;
    e.sequence = i;
    e.x = static_cast<float>(0.1 + 0.8 * t);
    e.y = static_cast<float>(0.5 + 0.3 * std::sin(6.28 * t));
    e.pressure = static_cast<float>(0.2 + 0.6 * t);
    e.altitude = 0.9f;
    e.azimuth = static_cast<float>(3 * t);
    e.roll = static_cast<float>(-1 + 2 * t);
  }
  return out;
}

struct Session {
  NullPenBackend backend;
  PenInjector pen{backend, {0, 0, 2560, 1440}};
  std::vector<protocol::PencilEvent> samples = stroke(4096);
  std::size_t next = 1;

  Session() {
    pen.update_mapping({0, 0, 2560, 1440}, {0.1, 0.1, 0.5, 0.5});
    pen.set_pressure_curve(protocol::build_pressure_curve(protocol::pressure_preset_points(2)));
    pen.set_smoothing(0.5);
    pen.handle_sample(samples[0]);  // the contact and its device
  }
  const protocol::PencilEvent& sample() {
    if (next == samples.size()) next = 1;
    return samples[next++];
  }
};

std::vector<std::uint8_t> payload_of(const protocol::PencilEvent& e) {
  auto frame = protocol::encode_message(e);
  return {frame->begin() + protocol::kFrameHeaderSize, frame->end()};
}

template <class F>
void latency(benchmark::State& state, F&& call) {
  std::vector<std::int64_t> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    call();
    const auto b = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
  }
  std::sort(ns.begin(), ns.end());
  if (ns.empty()) return;
  state.counters["p50_ns"] = static_cast<double>(ns[ns.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(ns[ns.size() * 99 / 100]);
  state.counters["max_ns"] = static_cast<double>(ns.back());
}

void BM_DecodePencilEvent(benchmark::State& state) {
  const auto payload = payload_of(stroke(2)[1]);
  for (auto _ : state) {
    auto m = protocol::decode_message(protocol::MessageKind::PencilEvent, payload);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_DecodePencilEvent);

void BM_PenSample(benchmark::State& state) {
  Session s;
  for (auto _ : state) {
    auto r = s.pen.handle_sample(s.sample());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PenSample);

void BM_DecodeAndPenSample(benchmark::State& state) {
  Session s;
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto& e : s.samples) payloads.push_back(payload_of(e));
  std::size_t i = 1;
  for (auto _ : state) {
    if (i == payloads.size()) i = 1;
    auto m = protocol::decode_message(protocol::MessageKind::PencilEvent, payloads[i++]);
    auto r = s.pen.handle_sample(std::get<protocol::PencilEvent>(*m));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecodeAndPenSample);

void BM_ClockPairLatency(benchmark::State& state) {
  latency(state, [] {});
}
BENCHMARK(BM_ClockPairLatency);

void BM_DecodePencilEventLatency(benchmark::State& state) {
  const auto payload = payload_of(stroke(2)[1]);
  latency(state, [&] {
    auto m = protocol::decode_message(protocol::MessageKind::PencilEvent, payload);
    benchmark::DoNotOptimize(m);
  });
}
BENCHMARK(BM_DecodePencilEventLatency);

void BM_PenSampleLatency(benchmark::State& state) {
  Session s;
  latency(state, [&] {
    auto r = s.pen.handle_sample(s.sample());
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_PenSampleLatency);

}  // namespace
