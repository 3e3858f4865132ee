#pragma once
// The largest legal workspace messages and a count of every heap byte of the
// process, for the test and the benchmark that measure a parse's peak heap.
//
// Include it in exactly one source of an executable: it replaces the global
// operator new and delete, so that executable should hold only such cases.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "protocol/wire.hpp"

namespace slatewing::heap_count {

// A size header in front of each block lets free count too.
inline std::atomic<std::size_t> current{0};
inline std::atomic<std::size_t> peak{0};
inline constexpr std::size_t kHeader = alignof(std::max_align_t);

inline void note(std::size_t now) {
  std::size_t p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}

inline void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = n;
  note(current.fetch_add(n) + n);
  return p + kHeader;
}

// Out of line, so the compiler does not pair the free below with a new it
// takes for the standard one.
[[gnu::noinline]] inline void counted_free(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  current.fetch_sub(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

inline void* counted_realloc(void* q, std::size_t n) {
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
  current.fetch_sub(before);
  note(current.fetch_add(n) + n);
  return p + kHeader;
}

// Peak bytes above the level at construction.
struct PeakScope {
  std::size_t base = current.load();
  PeakScope() { peak.store(base); }
  std::size_t above() const { return peak.load() - base; }
};

// One frame's whole payload: `open`, `first`, `item` repeated, then `close`.
inline std::string largest_message(std::string_view open, std::string_view first, std::string_view item,
                                   std::string_view close) {
  const std::size_t size = protocol::kMaxPayloadSize;
  std::string s;
  s.reserve(size);
  s += open;
  s += first;
  while (s.size() + item.size() + close.size() <= size) s += item;
  s += close;
  return s;
}

}  // namespace slatewing::heap_count

void* operator new(std::size_t n) {
  if (void* p = slatewing::heap_count::counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { slatewing::heap_count::counted_free(p); }
void operator delete[](void* p) noexcept { slatewing::heap_count::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { slatewing::heap_count::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { slatewing::heap_count::counted_free(p); }
