// Peak heap of reading the largest legal workspace messages. This executable
// counts every operator new of the process, so it holds only these cases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "protocol/wire.hpp"
#include "protocol/workspace_json.hpp"

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = n;
  const std::size_t now = g_current.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}

void counted_free(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

// Fills one frame's payload: `open`, then `item` repeated, then `close`.
std::string message(std::string_view open, std::string_view first, std::string_view item, std::string_view close) {
  const std::size_t size = slatewing::protocol::kMaxPayloadSize;
  std::string s;
  s.reserve(size);
  s += open;
  s += first;
  while (s.size() + item.size() + close.size() <= size) s += item;
  s += close;
  return s;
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

TEST(WorkspaceWireMemory, LargestMessagesPeakBelowTwiceTheirSize) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"small tokens under an unknown key", message(R"({"x":[)", "0", ",0", "]}")},
      {"many unknown keys", message("{", R"("k":0)", R"(,"k":0)", "}")},
      {"shallow nests of empty values", message(R"({"x":[)", "[{}]", ",[{}]", "]}")},
      {"one long string with escapes", message(R"({"x":")", "", R"(\u00e9\n)", "\"}")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.text.size(), slatewing::protocol::kMaxPayloadSize - 16);
    const std::size_t base = g_current.load();
    g_peak.store(base);
    {
      auto wire = slatewing::protocol::decode_workspace_json(c.text);
      ASSERT_TRUE(wire) << wire.error().message();
    }
    const double ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(c.text.size());
    EXPECT_LE(ratio, 2.0);
  }
}
