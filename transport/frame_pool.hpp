#pragma once
// Frame buffers going round between the producer (the capture thread) and
// the video writer: the writer hands every written frame's buffer back, and
// the producer fills one of those again instead of faulting in fresh pages
// for every frame (large blocks come straight from the system on Windows).
// Thread-safe; copies share one pool.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/runtime.hpp"

namespace slatewing::transport {

class FramePool {
 public:
  // Keeps at most `keep` buffers waiting (0 keeps none).
  explicit FramePool(std::size_t keep = 4);

  // A buffer handed back (empty, its capacity kept), or a new empty one.
  std::vector<std::uint8_t> take() const;
  // As take, but waits (in real time, up to `limit`) for a handed-back
  // buffer: for a producer that paces itself by the writer.
  std::optional<std::vector<std::uint8_t>> take_returned(async::Duration limit) const;
  // Keeps `buffer` for the next take when there is room, else frees it.
  void give_back(std::vector<std::uint8_t> buffer) const;

  std::size_t waiting() const;

 private:
  struct State {
    std::size_t keep;
    mutable std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::vector<std::uint8_t>> buffers;
  };
  std::shared_ptr<State> s_;
};

}  // namespace slatewing::transport
