#pragma once
// Short-lived threads that must not outlive their owner: the destructor
// waits for every one still running, so none of them races the program's
// teardown (static destructors, the logger). Their work is bounded (one
// probe, one HTTP exchange with its timeouts). Threads that have finished
// are joined as new ones start. An owner that cannot wait out a thread
// stuck in a call it cannot end asks join_for() and, on false, ends the
// process before any destructor runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace slatewing::async {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join_all(); }

  // Runs `body` on a thread of its own. Throws std::system_error, as
  // std::thread does, when no thread can be made.
  void spawn(std::function<void()> body);
  // Waits for every thread started so far. Never from one of them.
  void join_all();
  // Waits at most `limit` for the threads started so far, joins those that
  // ended, and answers whether none is left. Never from one of them.
  bool join_for(std::chrono::milliseconds limit);
  // Threads not yet joined (finished ones included until the next spawn).
  std::size_t size();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Entry> threads_;
};

}  // namespace slatewing::async
