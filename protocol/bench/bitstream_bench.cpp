// Packing a large access unit, beside a plain memcpy of the same bytes (the
// floor: packing must copy every byte once).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "base/testing/bench_load.hpp"
#include "protocol/bitstream.hpp"

namespace {

using slatewing::protocol::Bytes;

// SPS, PPS, SEI and one IDR slice of about `size` bytes of escaped noise, as an
// encoder would emit them.
Bytes make_access_unit(std::size_t size) {
  std::mt19937 rng(7);
  Bytes au = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78,
              0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0,
              0, 0, 1, 0x06, 0x05, 0x10, 0xAA, 0x80,
              0, 0, 1, 0x65, 0x88, 0x84};
  int zeros = 0;
  while (au.size() < size) {
    auto b = static_cast<std::uint8_t>(rng());
    if (zeros == 2 && b <= 3) {
      au.push_back(3);
      zeros = 0;
    }
    au.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  au.back() = 0x80;
  return au;
}

const Bytes& access_unit() {
  static const Bytes au = make_access_unit(500 * 1024);
  return au;
}

void BM_PackAccessUnit500KiB(benchmark::State& state) {
  const Bytes& au = access_unit();
  for (auto _ : state) {
    auto packed = slatewing::protocol::pack_access_unit(true, au);
    benchmark::DoNotOptimize(packed->data.data());
  }
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * au.size()));
}
BENCHMARK(BM_PackAccessUnit500KiB);

// The reference: one new buffer of the same size, the bytes copied into it
// with memcpy (no zero fill first).
void BM_Memcpy500KiB(benchmark::State& state) {
  const Bytes& au = access_unit();
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[au.size()]);
    std::memcpy(copy.get(), au.data(), au.size());
    benchmark::DoNotOptimize(copy.get());
  }
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * au.size()));
}
BENCHMARK(BM_Memcpy500KiB);

void BM_SplitAnnexb500KiB(benchmark::State& state) {
  const Bytes& au = access_unit();
  for (auto _ : state) benchmark::DoNotOptimize(slatewing::protocol::split_annexb(au));
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * au.size()));
}
BENCHMARK(BM_SplitAnnexb500KiB);

void BM_UnpackAccessUnit500KiB(benchmark::State& state) {
  auto packed = slatewing::protocol::pack_access_unit(true, access_unit());
  for (auto _ : state) {
    auto back = slatewing::protocol::unpack_access_unit(packed->flags, packed->data);
    benchmark::DoNotOptimize(back->nal_units.data());
  }
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed->data.size()));
}
BENCHMARK(BM_UnpackAccessUnit500KiB);

}  // namespace
