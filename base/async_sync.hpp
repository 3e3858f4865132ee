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

  AsyncMutex() : s_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in arrival order. Cancelled while waiting: the lock is not taken.
  Task<Guard> lock();
  // The lock at once, or an empty guard.
  Guard try_lock();

 private:
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<detail::WaiterPtr<bool>> waiters;
  };
  void unlock();
  std::shared_ptr<State> s_;
};

// A wake-up: notify_one wakes one waiter or, when nobody waits, is kept for
// the next wait; notify_all wakes everyone waiting now.
class Notify {
 public:
  Notify() : s_(std::make_shared<State>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Task<void> notified();
  void notify_one();
  void notify_all();

 private:
  struct State {
    std::mutex mutex;
    bool permit = false;
    std::deque<detail::WaiterPtr<bool>> waiters;
  };
  std::shared_ptr<State> s_;
};

}  // namespace slatewing::async
