#include "host/shell/ui_tasks.hpp"

namespace slatewing::host {

void UiTaskQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
    wake = !std::exchange(woken_, true);
  }
  if (wake && wake_) wake_();
}

void UiTaskQueue::run_all() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    tasks.swap(tasks_);
    woken_ = false;
  }
  for (auto& t : tasks) t();
}

void UiTaskQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  tasks_.clear();
}

}  // namespace slatewing::host
