// Arbitrary bytes as the body of a usbmuxd reply, straight into the plist
// reader. Checked: nothing crashes or overflows the stack; no value comes
// back nested deeper than the reader's limit; a value that can be written
// (inside a dictionary) reads back equal, reals that are NaN aside.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/testing/fuzz_limits.hpp"
#include "transport/plist.hpp"
#include "transport/usbmux.hpp"

using namespace slatewing::transport;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Deepest nesting below `root` (0 for a leaf), and whether a NaN is inside;
// walked with a list, not by recursion.
std::pair<std::size_t, bool> shape(const PlistValue& root) {
  std::size_t deepest = 0;
  bool nan = false;
  std::vector<std::pair<const PlistValue*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* r = std::get_if<double>(&v->v)) nan = nan || std::isnan(*r);
    if (const auto* d = std::get_if<PlistDict>(&v->v))
      for (const auto& e : d->entries()) todo.push_back({&e.value, depth + 1});
    if (const auto* a = std::get_if<PlistArray>(&v->v))
      for (const auto& item : *a) todo.push_back({&item, depth + 1});
  }
  return {deepest, nan};
}

}  // namespace

// A reply body is at most a packet less its header.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, kUsbmuxMaxPacket - 16);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = plist_read(std::span(data, size));
  if (!value) {
    check(!value.error().empty());
    return 0;
  }
  const auto [depth, nan] = shape(*value);
  check(depth <= 32);

  PlistDict root;
  if (const auto* d = std::get_if<PlistDict>(&value->v)) root = *d;
  else root.set("value", *value);
  auto xml = plist_write(root);
  if (!xml) return 0;  // text XML cannot carry, or one level too deep once wrapped
  auto again = plist_read(std::span(reinterpret_cast<const std::uint8_t*>(xml->data()), xml->size()));
  check(again.has_value());
  if (!nan) check(std::get<PlistDict>(again->v) == root);
  return 0;
}
