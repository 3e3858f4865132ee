// Packing a mapped 4K NV12 texture (row pitch padded as drivers do) into the
// tight buffer the system-memory encoder takes, beside a plain memcpy of the
// same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/nv12_converter.hpp"

namespace {

namespace nv12 = slatewing::capture::nv12;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

void pack_4k(benchmark::State& state) {
  const std::size_t pitch = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> mapped(pitch * (kHeight + kHeight / 2), 0x5A);
  std::vector<std::uint8_t> out(nv12::packed_size(kWidth, kHeight));
  for (auto _ : state) {
    nv12::pack_mapped(mapped.data(), pitch, kWidth, kHeight, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(pack_4k)->Arg(kWidth)->Arg(4096)->Arg(3904);

void memcpy_4k_baseline(benchmark::State& state) {
  const std::size_t n = nv12::packed_size(kWidth, kHeight);
  std::vector<std::uint8_t> in(n, 0x5A), out(n);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(memcpy_4k_baseline);

}  // namespace
