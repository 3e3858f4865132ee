#pragma once
// Tasks handed to the main thread from any thread: queued in order, and the
// window woken once per batch; the window runs them from its message loop.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/window_messages.hpp"

namespace slatewing::host {

class UiTaskQueue {
 public:
  explicit UiTaskQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  void post(std::function<void()> task);
  // Runs what is queued now (tasks posted meanwhile wait for their wake-up).
  void run_all();
  // No more tasks run or wake the window (the loop has ended).
  void stop();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::function<void()> wake_;
  bool woken_ = false;
  bool stopped_ = false;
};

}  // namespace slatewing::host
