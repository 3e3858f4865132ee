#include "base/async_sync.hpp"

namespace slatewing::async {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto s = s_;
  auto op = detail::suspend<bool>(
      use_awaitable,
      [s](const detail::WaiterPtr<bool>& w) -> std::optional<bool> {
        std::lock_guard lock(s->mutex);
        if (!s->locked) {
          s->locked = true;
          return true;
        }
        s->waiters.push_back(w);
        return std::nullopt;
      },
      [s](const detail::WaiterPtr<bool>& w) {
        std::lock_guard lock(s->mutex);
        return detail::erase_waiter(s->waiters, w);
      });
  co_await std::move(op);
  // Ownership was handed over (or taken) before this resumes.
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(s_->mutex);
  if (s_->locked) return {};
  s_->locked = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  detail::WaiterPtr<bool> next;
  {
    std::lock_guard lock(s_->mutex);
    if (s_->waiters.empty()) {
      s_->locked = false;
      return;
    }
    // Stays locked: ownership moves to the next waiter.
    next = std::move(s_->waiters.front());
    s_->waiters.pop_front();
  }
  next->complete({}, true);
}

Task<void> Notify::notified() {
  auto s = s_;
  auto op = detail::suspend<bool>(
      use_awaitable,
      [s](const detail::WaiterPtr<bool>& w) -> std::optional<bool> {
        std::lock_guard lock(s->mutex);
        if (s->permit) {
          s->permit = false;
          return true;
        }
        s->waiters.push_back(w);
        return std::nullopt;
      },
      [s](const detail::WaiterPtr<bool>& w) {
        std::lock_guard lock(s->mutex);
        return detail::erase_waiter(s->waiters, w);
      });
  co_await std::move(op);
}

void Notify::notify_one() {
  detail::WaiterPtr<bool> w;
  {
    std::lock_guard lock(s_->mutex);
    if (s_->waiters.empty()) {
      s_->permit = true;
      return;
    }
    w = std::move(s_->waiters.front());
    s_->waiters.pop_front();
  }
  w->complete({}, true);
}

void Notify::notify_all() {
  std::deque<detail::WaiterPtr<bool>> woken;
  {
    std::lock_guard lock(s_->mutex);
    woken.swap(s_->waiters);
  }
  for (auto& w : woken) w->complete({}, true);
}

}  // namespace slatewing::async
