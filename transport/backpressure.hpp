#pragma once
// The bounded queue of video frames between the capture thread (push, never
// waits) and the video writer (take_wait on a thread, or pop in a task;
// either waits). When full, push drops the oldest waiting non-keyframe (the
// oldest frame when all are keyframes); the new frame always gets in. A
// frame already partly written is never among the waiting ones.

#include "base/async_sync.hpp"
#include "protocol/messages.hpp"

#include <condition_variable>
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
  bool is_closed() const;

  // For a writer thread that lets the producer write a frame itself while
  // the writer waits with nothing queued (no wake-up, and no hand-over at
  // all for a frame the socket takes whole). A frame being written: its
  // head once made, and how many of head-then-payload bytes are out.
  struct Started {
    VideoFrame frame;
    std::optional<protocol::VideoHead> head;
    std::size_t done = 0;
  };
  // True when the writer waits, nothing is queued and the queue is open:
  // the caller may write one frame itself and must then call
  // release_writer (the writer takes nothing meanwhile).
  bool claim_idle_writer() const;
  // Ends the caller's own write; what is left of the frame goes to the
  // writer ahead of every queued one (dropped when the queue is closed).
  void release_writer(std::optional<Started> rest) const;
  // The writer thread's next frame: a started one first, else the oldest;
  // blocks while there is none (or the producer is writing); nullopt once
  // closed.
  std::optional<Started> take_wait() const;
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
    std::condition_variable filled;
    bool writer_waits = false;
    bool producer_writes = false;
    std::optional<Started> started;
  };
  std::shared_ptr<State> s_;
};

}  // namespace slatewing::transport
