#include "base/thread_group.hpp"

#include <utility>

namespace slatewing::async {

void ThreadGroup::spawn(std::function<void()> body) {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [&](Entry& e) {
      if (!e.done->load()) return false;
      finished.push_back(std::move(e));
      return true;
    });
  }
  for (auto& e : finished) e.thread.join();  // done: returns at once
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([body = std::move(body), done] {
    body();
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  threads_.push_back({std::move(t), std::move(done)});
}

void ThreadGroup::join_all() {
  for (;;) {
    std::vector<Entry> running;
    {
      std::lock_guard lock(mutex_);
      running = std::exchange(threads_, {});
    }
    if (running.empty()) return;
    for (auto& e : running) e.thread.join();
  }
}

std::size_t ThreadGroup::size() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace slatewing::async
