/*
 * Starts threads and joins them later, with the mutex released during the join. A thread ends by
 * setting its done flag under the mutex and signalling the condition variable. spawn and join_for
 * move flagged entries out of the shared list and join those, while join_all takes the whole list
 * and waits.
 */
#include "base/thread_group.hpp"

#include <algorithm>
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
  // The group outlives the thread (its end joins it), so the thread may
  // tell it that it ended.
  std::thread t([this, body = std::move(body), done] {
    body();
    {
      // Set under the mutex so that join_for cannot test the flag, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(mutex_);
      done->store(true);
    }
    ended_.notify_all();
  });
  std::lock_guard lock(mutex_);
  threads_.push_back({std::move(t), std::move(done)});
}

void ThreadGroup::join_all() {
  // Goes round again because a thread being joined may itself have spawned into the group.
  for (;;) {
    std::vector<Entry> running;
    {
      std::lock_guard lock(mutex_);
      running = std::exchange(threads_, {});
    }
    if (running.empty()) return;
    // Joined unlocked: a thread needs the mutex to finish, so holding it here would deadlock.
    for (auto& e : running) e.thread.join();
  }
}

bool ThreadGroup::join_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<Entry> finished;
  bool none_left = false;
  {
    std::unique_lock lock(mutex_);
    ended_.wait_until(lock, deadline, [this] {
      return std::all_of(threads_.begin(), threads_.end(), [](const Entry& e) { return e.done->load(); });
    });
    std::erase_if(threads_, [&](Entry& e) {
      if (!e.done->load()) return false;
      finished.push_back(std::move(e));
      return true;
    });
    none_left = threads_.empty();
  }
  for (auto& e : finished) e.thread.join();  // done: returns at once
  return none_left;
}

std::size_t ThreadGroup::size() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace slatewing::async
