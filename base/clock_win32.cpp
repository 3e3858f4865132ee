#include <windows.h>

#include <thread>

#include "base/win32_handle.hpp"
#include "base/clock.hpp"

namespace slatewing {

namespace {

// Windows 10 1803; mingw-w64's headers do not have it yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

win32::UniqueHandle make_high_resolution_timer() {
  return win32::UniqueHandle(::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS));
}

bool wait_on(HANDLE timer, Clock::Duration d) {
  LARGE_INTEGER due;
  due.QuadPart = relative_due_time(d);
  if (!::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
  ::WaitForSingleObject(timer, INFINITE);
  return true;
}

// A one-shot high-resolution wait on a timer of its own; false when no timer
// could be used. Waits of under 100 ns count as done.
bool one_shot_wait(Clock::Duration d) {
  if (d < std::chrono::nanoseconds(100)) return true;
  win32::UniqueHandle timer = make_high_resolution_timer();
  return timer && wait_on(timer.get(), d);
}

}  // namespace

struct SystemClock::Timer {
  win32::UniqueHandle handle;
};

SystemClock::SystemClock() {
  if (auto h = make_high_resolution_timer()) timer_ = std::make_unique<Timer>(Timer{std::move(h)});
}

SystemClock::~SystemClock() = default;

bool SystemClock::has_timer() const noexcept { return timer_ != nullptr; }

void SystemClock::sleep_for(Duration d) {
  if (d <= Duration::zero()) return;
  if (timer_ && (d < std::chrono::nanoseconds(100) || wait_on(timer_->handle.get(), d))) return;
  if (one_shot_wait(d)) return;
  std::this_thread::sleep_for(d);
}

}  // namespace slatewing
