#pragma once
// Waiting primitives for tasks: an asynchronous mutex (held across waits,
// unlike std::mutex) and a wake-up notification.

#include "base/async_wait.hpp"
#include "base/runtime.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace slatewing::async {

namespace detail {
// One permit that waiters take in arrival order: the mutex's "unlocked" and
// the notification's stored wake-up are both this.
struct Permit {
  explicit Permit(bool available) : available(available) {}
  std::mutex mutex;
  bool available;
  std::deque<WaiterPtr<bool>> waiters;

  // Takes the permit at once when it is there, else waits for release().
  // Cancelled while waiting: nothing is taken.
  static Task<void> acquire(std::shared_ptr<Permit> s);
  // Hands the permit to the oldest waiter, or keeps it for the next acquire.
  void release();
  bool try_acquire();
};
}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return m_ != nullptr; }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() : s_(std::make_shared<detail::Permit>(true)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in arrival order. Cancelled while waiting: the lock is not taken.
  Task<Guard> lock();
  // The lock at once, or an empty guard.
  Guard try_lock();

 private:
  void unlock() { s_->release(); }
  std::shared_ptr<detail::Permit> s_;
};

// A wake-up: notify_one wakes one waiter or, when nobody waits, is kept for
// the next wait; notify_all wakes everyone waiting now.
class Notify {
 public:
  Notify() : s_(std::make_shared<detail::Permit>(false)) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Task<void> notified() { return detail::Permit::acquire(s_); }
  void notify_one() { s_->release(); }
  void notify_all();
  // How many wait now (what notify_all would wake).
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::Permit> s_;
};

}  // namespace slatewing::async
