// The largest legal workspace message: 16 MiB of small tokens under a key the
// reader does not know and must skip. Beside the time, each benchmark reports
// its peak heap above the level before the parse as a multiple of the input
// size (peak_x); the reference is a RapidJSON DOM parse of the same text.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "protocol/wire.hpp"
#include "protocol/workspace_json.hpp"

namespace {

// Every heap byte of this process, through operator new and RapidJSON's
// allocator alike. A size header in front of each block lets free count too.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void note(std::size_t now) {
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = n;
  note(g_current.fetch_add(n) + n);
  return p + kHeader;
}
void counted_free(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

void* counted_realloc(void* q, std::size_t n) {
  if (!q) return n ? counted_alloc(n) : nullptr;
  if (n == 0) {
    counted_free(q);
    return nullptr;
  }
  auto* old = static_cast<unsigned char*>(q) - kHeader;
  const std::size_t before = *reinterpret_cast<std::size_t*>(old);
  auto* p = static_cast<unsigned char*>(std::realloc(old, n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = n;
  g_current.fetch_sub(before);
  note(g_current.fetch_add(n) + n);
  return p + kHeader;
}

// Peak bytes above the level at construction.
struct PeakScope {
  std::size_t base = g_current.load();
  PeakScope() { g_peak.store(base); }
  std::size_t above() const { return g_peak.load() - base; }
};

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
  static const std::string text = [] {
    std::string s = "{\"x\":[0";
    const std::size_t size = slatewing::protocol::kMaxPayloadSize;
    s.reserve(size);
    while (s.size() + 2 + 2 <= size) s += ",0";
    s += "]}";
    return s;
  }();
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

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

BENCHMARK(BM_LargeMessageDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeMessageRapidJsonDom)->Unit(benchmark::kMillisecond);
