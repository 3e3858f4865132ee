#pragma once
// The virtual display driver's status without waiting on the UI thread: the
// probe (a pipe exchange that can take seconds) runs on a thread of its own;
// the window reads the last answer at once and is woken when it changes.

#include <functional>
#include <memory>
#include <mutex>

namespace slatewing::host {

class DriverStatusCache {
 public:
  using Probe = std::function<bool()>;
  using Spawn = std::function<void(std::function<void()>)>;  // std::thread, detached, when empty

  // `notify` runs on the probe's thread after an answer that differs from
  // the one before (the window posts itself a message).
  DriverStatusCache(Probe probe, std::function<void()> notify, Spawn spawn = {});

  // The last answer (false before the first); starts a refresh unless one
  // is running.
  bool value();

 private:
  struct Shared {
    std::mutex mutex;
    bool value = false;
    bool running = false;
    Probe probe;
    std::function<void()> notify;
  };
  std::shared_ptr<Shared> shared_;
  Spawn spawn_;
};

}  // namespace slatewing::host
