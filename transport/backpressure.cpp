#include "transport/backpressure.hpp"

namespace slatewing::transport {

BackpressureQueue::BackpressureQueue(std::size_t capacity) : s_(std::make_shared<State>(capacity)) {}

bool BackpressureQueue::push(VideoFrame frame) const {
  bool full;
  std::optional<VideoFrame> removed;  // released after the lock
  {
    std::lock_guard lock(s_->mutex);
    if (s_->closed) return false;
    full = s_->frames.size() >= s_->capacity;
    if (full) {
      auto victim = s_->frames.begin();
      for (auto it = s_->frames.begin(); it != s_->frames.end(); ++it) {
        if (!(it->flags & protocol::kVideoFlagKeyframe)) {
          victim = it;
          break;
        }
      }
      removed.emplace(std::move(*victim));
      s_->frames.erase(victim);
      ++s_->dropped;
    }
    s_->frames.push_back(std::move(frame));
  }
  s_->wake.notify_one();
  return full;
}

async::Task<std::optional<VideoFrame>> BackpressureQueue::pop() const {
  auto s = s_;
  std::optional<VideoFrame> out;
  bool done = false;
  while (!done) {
    {
      std::lock_guard lock(s->mutex);
      if (!s->frames.empty()) {
        out.emplace(std::move(s->frames.front()));
        s->frames.pop_front();
        done = true;
      } else if (s->closed) {
        done = true;
      }
    }
    // A wake given between the look and this wait is kept by the Notify.
    if (!done) co_await s->wake.notified();
  }
  co_return out;
}

void BackpressureQueue::close() const {
  std::deque<VideoFrame> discarded;
  {
    std::lock_guard lock(s_->mutex);
    s_->closed = true;
    discarded.swap(s_->frames);
  }
  s_->wake.notify_all();
  s_->wake.notify_one();  // also reaches a consumer between its look and its wait
}

std::uint64_t BackpressureQueue::len() const {
  std::lock_guard lock(s_->mutex);
  return s_->frames.size();
}

std::uint64_t BackpressureQueue::dropped() const {
  std::lock_guard lock(s_->mutex);
  return s_->dropped;
}

}  // namespace slatewing::transport
