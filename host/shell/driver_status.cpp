#include "host/shell/driver_status.hpp"

#include <system_error>

namespace slatewing::host {

DriverStatusCache::DriverStatusCache(Probe probe, std::function<void()> notify, Spawn spawn)
    : shared_(std::make_shared<Shared>()), spawn_(std::move(spawn)) {
  shared_->probe = std::move(probe);
  shared_->notify = std::move(notify);
}

DriverStatusCache::~DriverStatusCache() { threads_.join_all(); }

void DriverStatusCache::run_probe(Shared& s) {
  const bool answer = s.probe();
  bool changed;
  {
    std::lock_guard lock(s.mutex);
    changed = s.value != answer;
    s.value = answer;
    s.running = false;
  }
  s.answered.notify_all();
  if (changed && s.notify) s.notify();
}

std::optional<bool> DriverStatusCache::value() {
  std::optional<bool> current;
  {
    std::lock_guard lock(shared_->mutex);
    current = shared_->value;
    if (shared_->running || !shared_->probe) return current;
    shared_->running = true;
  }
  // The job keeps the shared part alive on its own.
  auto job = [s = shared_] { run_probe(*s); };
  try {
    if (spawn_) {
      spawn_(std::move(job));
    } else {
      threads_.spawn(std::move(job));
    }
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->running = false;
    }
    shared_->answered.notify_all();
  }
  return current;
}

bool DriverStatusCache::answer() {
  if (auto known = value()) return *known;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait(lock, [&] { return shared_->value.has_value() || !shared_->running; });
    if (shared_->value) return *shared_->value;
    if (!shared_->probe) return false;
    shared_->running = true;
  }
  run_probe(*shared_);
  std::lock_guard lock(shared_->mutex);
  return shared_->value.value_or(false);
}

}  // namespace slatewing::host
