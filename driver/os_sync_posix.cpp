// Native stand-in for kernel events and threads, for the driver's tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "driver/os_sync.hpp"

namespace slatewing::idd::os {
namespace {
// One lock and one wake-up for all events keeps wait_any simple.
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::condition_variable& changed() {
  static std::condition_variable cv;
  return cv;
}
struct EventState {
  bool signalled = false;
};
}  // namespace

std::unique_ptr<Event> Event::create() noexcept {
  auto* s = new (std::nothrow) EventState;
  if (!s) return nullptr;
  auto* e = new (std::nothrow) Event(s);
  if (!e) delete s;
  return std::unique_ptr<Event>(e);
}

Event::~Event() { delete static_cast<EventState*>(handle_); }
void Event::set() noexcept {
  {
    std::lock_guard g(lock());
    static_cast<EventState*>(handle_)->signalled = true;
  }
  changed().notify_all();
}
void Event::reset() noexcept {
  std::lock_guard g(lock());
  static_cast<EventState*>(handle_)->signalled = false;
}
bool Event::is_set() const noexcept {
  std::lock_guard g(lock());
  return static_cast<EventState*>(handle_)->signalled;
}

int wait_any(const HANDLE* handles, std::uint32_t count, std::uint32_t timeout_ms) noexcept {
  if (count == 0) return kWaitFailed;
  std::unique_lock g(lock());
  auto ready = [&]() -> int {
    for (std::uint32_t i = 0; i < count; ++i)
      if (!handles[i] || static_cast<EventState*>(handles[i])->signalled) return handles[i] ? int(i) : kWaitFailed;
    return kWaitTimeout;
  };
  int r = kWaitTimeout;
  auto pred = [&] { return (r = ready()) != kWaitTimeout; };
  if (timeout_ms == kInfinite)
    changed().wait(g, pred);
  else
    changed().wait_for(g, std::chrono::milliseconds(timeout_ms), pred);
  return r;
}

struct Thread::State {
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::uint32_t code = 0;
};

Thread::Thread(std::unique_ptr<State> s) noexcept : state_(std::move(s)) {}

std::unique_ptr<Thread> Thread::start(std::function<std::uint32_t()> body) noexcept {
  try {
    auto s = std::make_unique<State>();
    State* raw = s.get();
    s->thread = std::thread([raw, body = std::move(body)] {
      std::uint32_t code;
      try {
        code = body();
      } catch (...) {
        code = 1;
      }
      std::lock_guard g(raw->m);
      raw->code = code;
      raw->finished = true;
      raw->cv.notify_all();
    });
    return std::unique_ptr<Thread>(new Thread(std::move(s)));
  } catch (...) {
    return nullptr;
  }
}

Thread::~Thread() {
  join();
  if (state_->thread.joinable()) state_->thread.join();
}
bool Thread::running() const noexcept {
  std::lock_guard g(state_->m);
  return !state_->finished;
}
void Thread::join() noexcept {
  std::unique_lock g(state_->m);
  state_->cv.wait(g, [&] { return state_->finished; });
}
std::uint32_t Thread::exit_code() const noexcept {
  std::lock_guard g(state_->m);
  return state_->code;
}

}  // namespace slatewing::idd::os
