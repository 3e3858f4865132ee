/*
 * Builds the mutex and the notification on one shared permit: acquire() takes it or queues, and
 * release() passes it on. The flag and queue are touched under the permit's std::mutex; waiters
 * are completed after it is unlocked.
 */
#include "base/async_sync.hpp"

namespace slatewing::async {

namespace detail {

Task<void> Permit::acquire(std::shared_ptr<Permit> s) {
  auto op = suspend<bool>(
      use_awaitable,
      [s](const WaiterPtr<bool>& w) -> std::optional<bool> {
        std::lock_guard lock(s->mutex);
        if (s->available) {
          s->available = false;
          return true;
        }
        s->waiters.push_back(w);
        return std::nullopt;
      },
      [s](const WaiterPtr<bool>& w) {
        std::lock_guard lock(s->mutex);
        return erase_waiter(s->waiters, w);
      });
  // A cancelled wait throws operation_aborted here, so AsyncMutex::lock() never reaches its Guard.
  co_await std::move(op);
}

void Permit::release() {
  WaiterPtr<bool> next;
  {
    std::lock_guard lock(mutex);
    if (waiters.empty()) {
      // A flag, not a count: two releases with nobody waiting satisfy just one later acquire.
      available = true;
      return;
    }
    // Not available in between: the permit moves straight to the next waiter.
    next = std::move(waiters.front());
    waiters.pop_front();
  }
  next->complete({}, true);
}

bool Permit::try_acquire() {
  std::lock_guard lock(mutex);
  return std::exchange(available, false);
}

}  // namespace detail

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await detail::Permit::acquire(s_);
  // Ownership was handed over (or taken) before this resumes.
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() { return s_->try_acquire() ? Guard(this) : Guard(); }

// Leaves `available` alone, so with nobody waiting this call stores no wake-up, unlike
// notify_one().
void Notify::notify_all() {
  std::deque<detail::WaiterPtr<bool>> woken;
  {
    std::lock_guard lock(s_->mutex);
    woken.swap(s_->waiters);
  }
  for (auto& w : woken) w->complete({}, true);
}

std::size_t Notify::waiting() const {
  std::lock_guard lock(s_->mutex);
  return s_->waiters.size();
}

}  // namespace slatewing::async
