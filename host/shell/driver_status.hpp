#pragma once
// The virtual display driver's status without waiting on the UI thread: the
// probe (a pipe exchange that can take seconds) runs on a thread of its own;
// the window reads the last answer at once and is woken when it changes.
// Until the first probe has answered, the status is unknown. The probe's
// thread ends before the cache does.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/thread_group.hpp"

namespace slatewing::host {

class DriverStatusCache {
 public:
  using Probe = std::function<bool()>;
  using Spawn = std::function<void(std::function<void()>)>;  // a thread of the cache's own, when empty

  // `notify` runs on the probe's thread after an answer that differs from
  // the one before (the first answer always does).
  DriverStatusCache(Probe probe, std::function<void()> notify, Spawn spawn = {});
  // Waits for a probe still running.
  ~DriverStatusCache();

  // The last answer (absent before the first); starts a refresh unless one
  // is running.
  std::optional<bool> value();
  // The last answer, waiting for the first one when none has come yet (a
  // probe that could not be started runs on the caller's thread).
  bool answer();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> value;
    bool running = false;
    Probe probe;
    std::function<void()> notify;
  };
  static void run_probe(Shared& s);
  std::shared_ptr<Shared> shared_;
  Spawn spawn_;
  async::ThreadGroup threads_;  // last: joined before the rest goes
};

}  // namespace slatewing::host
