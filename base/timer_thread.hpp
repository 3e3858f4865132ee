#pragma once
// Real time that can wake someone later: a TimerClock whose timers fire, in
// deadline order, on one thread of its own ("slatewing-timer"). For code that
// takes a TimerClock so that its tests run on virtual time. `fire` runs with
// no lock held and must not block (it posts somewhere). Timers still pending
// when the clock is destroyed never fire; the destructor waits for one that
// is firing.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/timer_queue.hpp"

namespace slatewing {

class TimerThread final : public TimerClock {
 public:
  TimerThread();
  ~TimerThread() override;
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  Instant now() const override;
  void sleep_for(Duration d) override;
  TimerId start_timer(Instant deadline, std::function<void()> fire) override;
  bool cancel_timer(TimerId id) override;

 private:
  void run();

  std::mutex m_;
  std::condition_variable changed_;
  TimerQueue timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace slatewing
