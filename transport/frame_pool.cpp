/*
 * Recycles byte buffers through a mutex-guarded list, newest first: give_back stores emptied
 * buffers and wakes one take_returned waiter, while take falls back to a new buffer.
 */
#include "transport/frame_pool.hpp"

namespace slatewing::transport {

FramePool::FramePool(std::size_t keep) : s_(std::make_shared<State>()) { s_->keep = keep; }

std::vector<std::uint8_t> FramePool::take() const {
  std::lock_guard lock(s_->mutex);
  if (s_->buffers.empty()) return {};
  auto b = std::move(s_->buffers.back());
  s_->buffers.pop_back();
  return b;
}

std::optional<std::vector<std::uint8_t>> FramePool::take_returned(async::Duration limit) const {
  std::unique_lock lock(s_->mutex);
  if (!s_->returned.wait_for(lock, limit, [&] { return !s_->buffers.empty(); })) return std::nullopt;
  auto b = std::move(s_->buffers.back());
  s_->buffers.pop_back();
  return b;
}

void FramePool::give_back(std::vector<std::uint8_t> buffer) const {
  buffer.clear();
  {
    std::lock_guard lock(s_->mutex);
    // A buffer without capacity would save the next taker no allocation, so it takes up no place.
    if (s_->buffers.size() >= s_->keep || buffer.capacity() == 0) return;  // freed as it goes
    s_->buffers.push_back(std::move(buffer));
  }
  // Signalled after unlocking, so the woken waiter does not block on this lock.
  s_->returned.notify_one();
}

std::size_t FramePool::waiting() const {
  std::lock_guard lock(s_->mutex);
  return s_->buffers.size();
}

}  // namespace slatewing::transport
