// The largest legal workspace message: 16 MiB of small tokens under a key the
// reader does not know and must skip. Beside the time, each benchmark reports
// its peak heap above the level before the parse as a multiple of the input
// size (peak_x); the reference is a RapidJSON DOM parse of the same text.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <string>

#include "protocol/tests/large_message_heap.hpp"
#include "protocol/workspace_json.hpp"

namespace {

using namespace slatewing::heap_count;

// Every heap byte of this process, through operator new and RapidJSON's
// allocator alike.
struct CountingAllocator {
  static const bool kNeedFree = true;
  void* Malloc(std::size_t n) { return n ? counted_alloc(n) : nullptr; }
  void* Realloc(void* old, std::size_t, std::size_t new_size) { return counted_realloc(old, new_size); }
  static void Free(void* p) { counted_free(p); }
};
using CountedDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CountingAllocator>, CountingAllocator>;

// {"x":[0,0,...]} filling the whole payload of one frame.
const std::string& large_message() {
  static const std::string text = largest_message(R"({"x":[)", "0", ",0", "]}");
  return text;
}

void report(benchmark::State& state, std::size_t peak) {
  const auto& text = large_message();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_LargeMessageDecode(benchmark::State& state) {
  const auto& text = large_message();
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto wire = slatewing::protocol::decode_workspace_json(text);
    if (!wire) state.SkipWithError(wire.error().message().c_str());
    benchmark::DoNotOptimize(wire);
    peak = std::max(peak, scope.above());
  }
  report(state, peak);
}

void BM_LargeMessageRapidJsonDom(benchmark::State& state) {
  const auto& text = large_message();
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    {
      CountedDocument doc;
      doc.Parse(text.data(), text.size());
      if (doc.HasParseError()) state.SkipWithError("RapidJSON parse failed");
      benchmark::DoNotOptimize(doc);
    }
    peak = std::max(peak, scope.above());
  }
  report(state, peak);
}

}  // namespace

BENCHMARK(BM_LargeMessageDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeMessageRapidJsonDom)->Unit(benchmark::kMillisecond);
