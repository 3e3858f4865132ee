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
  s_->filled.notify_one();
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

bool BackpressureQueue::claim_idle_writer() const {
  std::lock_guard lock(s_->mutex);
  if (s_->closed || !s_->writer_waits || s_->producer_writes || s_->started || !s_->frames.empty()) return false;
  s_->producer_writes = true;
  return true;
}

void BackpressureQueue::release_writer(std::optional<Started> rest) const {
  {
    std::lock_guard lock(s_->mutex);
    s_->producer_writes = false;
    if (rest && !s_->closed) s_->started = std::move(rest);
    else rest.reset();
  }
  s_->filled.notify_one();
}

std::optional<BackpressureQueue::Started> BackpressureQueue::take_wait() const {
  std::unique_lock lock(s_->mutex);
  s_->writer_waits = true;
  s_->filled.wait(lock, [&] {
    return s_->closed || (!s_->producer_writes && (s_->started || !s_->frames.empty()));
  });
  s_->writer_waits = false;
  if (s_->closed) return std::nullopt;
  std::optional<Started> out;
  if (s_->started) {
    out = std::move(s_->started);
    s_->started.reset();
  } else {
    out.emplace(Started{std::move(s_->frames.front()), std::nullopt, 0});
    s_->frames.pop_front();
  }
  return out;
}

bool BackpressureQueue::is_closed() const {
  std::lock_guard lock(s_->mutex);
  return s_->closed;
}

void BackpressureQueue::close() const {
  std::deque<VideoFrame> discarded;
  {
    std::lock_guard lock(s_->mutex);
    s_->closed = true;
    discarded.swap(s_->frames);
    s_->started.reset();
  }
  s_->wake.notify_all();
  s_->wake.notify_one();  // also reaches a consumer between its look and its wait
  s_->filled.notify_all();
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
