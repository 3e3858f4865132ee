#pragma once
// Real time that can wake someone later: a TimerClock whose timers fire, in
// deadline order, on one thread of its own ("slatewing-timer"). For code that
// takes a TimerClock so that its tests run on virtual time. `fire` runs with
// no lock held and must not block (it posts somewhere). Timers still pending
// when the clock is destroyed never fire; the destructor waits for one that
// is firing.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.hpp"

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
  std::map<std::pair<Instant, TimerId>, std::function<void()>> timers_;
  TimerId last_id_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace slatewing
