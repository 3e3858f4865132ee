#include "host/shell/driver_status.hpp"

#include <system_error>
#include <thread>

namespace slatewing::host {

DriverStatusCache::DriverStatusCache(Probe probe, std::function<void()> notify, Spawn spawn)
    : shared_(std::make_shared<Shared>()), spawn_(std::move(spawn)) {
  shared_->probe = std::move(probe);
  shared_->notify = std::move(notify);
}

bool DriverStatusCache::value() {
  bool current;
  {
    std::lock_guard lock(shared_->mutex);
    current = shared_->value;
    if (shared_->running || !shared_->probe) return current;
    shared_->running = true;
  }
  // The job keeps the shared part alive past this object (the thread may
  // still be probing when the program ends).
  auto job = [s = shared_] {
    const bool answer = s->probe();
    bool changed;
    {
      std::lock_guard lock(s->mutex);
      changed = answer != s->value;
      s->value = answer;
      s->running = false;
    }
    if (changed && s->notify) s->notify();
  };
  try {
    if (spawn_) {
      spawn_(std::move(job));
    } else {
      std::thread(std::move(job)).detach();
    }
  } catch (const std::system_error&) {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
  }
  return current;
}

}  // namespace slatewing::host
