#pragma once
// The bounded queue of video frames between the capture thread (push, never
// waits) and the video writer task (pop, waits). When full, push drops the
// oldest waiting non-keyframe (the oldest frame when all are keyframes); the
// new frame always gets in.

#include "base/async_sync.hpp"
#include "protocol/messages.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace slatewing::transport {

using VideoFrame = protocol::VideoAccessUnit;

class BackpressureQueue {
 public:
  // A capacity of 0 becomes 1. Copies share one queue.
  explicit BackpressureQueue(std::size_t capacity);

  // True when a waiting frame was dropped to make room (false when closed).
  bool push(VideoFrame frame) const;
  // The oldest frame, waiting while empty; nullopt once closed.
  async::Task<std::optional<VideoFrame>> pop() const;
  // Discards what waits (not counted as dropped) and wakes the consumer.
  void close() const;

  std::uint64_t len() const;
  std::uint64_t dropped() const;
  std::size_t capacity() const { return s_->capacity; }

 private:
  struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::size_t capacity;
    mutable std::mutex mutex;
    std::deque<VideoFrame> frames;
    std::uint64_t dropped = 0;
    bool closed = false;
    async::Notify wake;
  };
  std::shared_ptr<State> s_;
};

}  // namespace slatewing::transport
