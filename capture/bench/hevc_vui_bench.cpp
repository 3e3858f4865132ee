// rewrite_vui per SPS, on SPSs taken from the real encoder fixtures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/hevc_vui.hpp"
#include "protocol/bitstream.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes first_sps(const std::string& fixture, bool h264) {
  std::ifstream in(std::filesystem::path(SLATEWING_SOURCE_DIR) / "capture/tests/fixtures/bitstream" / fixture,
                   std::ios::binary);
  const Bytes stream{std::istreambuf_iterator<char>(in), {}};
  for (auto u : slatewing::protocol::split_annexb(stream)) {
    // The NAL unit type sits in the first byte: in H.264 the low five bits, where an SPS is 7
    // (0x67 & 0x1F), and in HEVC the six bits above the lowest one, where it is 33 (0x42 >> 1).
    if (h264 ? (u[0] & 0x1F) == 7 : ((u[0] >> 1) & 0x3F) == 33) return {u.begin(), u.end()};
  }
  return {};
}

void run(benchmark::State& state, const char* fixture, bool h264, bool p3) {
  // Reading and splitting the fixture stays outside the timed loop, so the figures cover the
  // rewrite alone; an empty result ends the run with an error.
  const Bytes sps = first_sps(fixture, h264);
  if (sps.empty()) {
    state.SkipWithError("fixture SPS not found");
    return;
  }
  for (auto _ : state) {
    auto r = slatewing::capture::rewrite_vui(h264, sps, p3);
    // Marks the result as used, so that the optimiser cannot drop the work that made it.
    benchmark::DoNotOptimize(r.nal.data());
  }
  state.counters["sps_bytes"] = static_cast<double>(sps.size());
}

BENCHMARK_CAPTURE(run, h264_limited_rebuilt, "h264_main_limited_bt709_crop.h264", true, false);
BENCHMARK_CAPTURE(run, h264_novui_rebuilt, "h264_main_novui.h264", true, true);
BENCHMARK_CAPTURE(run, h264_wanted_copied, "h264_high_wanted_bt709.h264", true, false);
BENCHMARK_CAPTURE(run, hevc_default_rebuilt, "hevc_main_default.hevc", false, false);
BENCHMARK_CAPTURE(run, hevc_scaling_lists_rebuilt, "hevc_main_scaling_custom.hevc", false, true);
BENCHMARK_CAPTURE(run, hevc_wanted_copied, "hevc_main_wanted_p3.hevc", false, true);

}  // namespace
