// Packaging one real encoder output of about 500 KiB (a 4K x264 key frame
// with its SPS, PPS and SEI) into the access unit for the tablet, beside
// copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/testing/bench_load.hpp"
#include "base/testing/run_command.hpp"
#include "capture/mf_encoder.hpp"
#include "protocol/bitstream.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& key_frame() {
  static const Bytes unit = [] {
    const auto path = std::filesystem::temp_directory_path() / "slatewing_package_bench_4k.h264";
    slatewing::testing::run("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=3840x2160:rate=60 -frames:v 1 "
                            "-c:v libx264 -qp 13 -preset ultrafast -f h264 " + path.string());
    std::ifstream in(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
  }();
  return unit;
}

void package_output(benchmark::State& state) {
  const Bytes& unit = key_frame();
  if (unit.empty()) {
    state.SkipWithError("ffmpeg made no access unit");
    return;
  }
  slatewing::capture::mf::AccessUnitPackager packager(slatewing::protocol::VideoCodec::H264, false);
  const slatewing::capture::mf::PictureLabel label{1000, {0, 0, 1, 1}, nullptr};
  for (auto _ : state) {
    auto packed = packager.package(unit, label);
    if (!packed) {
      state.SkipWithError("package failed");
      return;
    }
    benchmark::DoNotOptimize(packed->data.data());
  }
  state.counters["unit_bytes"] = static_cast<double>(unit.size());
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unit.size()));
}
BENCHMARK(package_output);

// The same bytes into a new buffer, as the packager makes one per output.
void copy_baseline(benchmark::State& state) {
  const Bytes& unit = key_frame();
  for (auto _ : state) {
    Bytes copy(unit.size());
    std::memcpy(copy.data(), unit.data(), unit.size());
    benchmark::DoNotOptimize(copy.data());
  }
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unit.size()));
}
BENCHMARK(copy_baseline);

// The bitstream module's packing alone, which package_output builds on.
void pack_access_unit_alone(benchmark::State& state) {
  const Bytes& unit = key_frame();
  for (auto _ : state) {
    auto packed = slatewing::protocol::pack_access_unit(true, unit);
    benchmark::DoNotOptimize(packed->data.data());
  }
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unit.size()));
}
BENCHMARK(pack_access_unit_alone);

}  // namespace
