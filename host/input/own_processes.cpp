/*
 * Keeps a set of process ids under a mutex, so that threads can add, remove and look them up at
 * the same time.
 */
#include "host/input/own_processes.hpp"

#include <algorithm>

namespace slatewing::host {

void OwnProcesses::add(std::uint32_t pid) {
  if (pid == 0) return;
  std::lock_guard lock(mutex_);
  // Each id is stored once, so one remove undoes repeated adds.
  if (std::ranges::find(pids_, pid) == pids_.end()) pids_.push_back(pid);
}

void OwnProcesses::remove(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  std::erase(pids_, pid);
}

bool OwnProcesses::contains(std::uint32_t pid) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(pids_, pid) != pids_.end();
}

OwnProcesses& own_processes() {
  static OwnProcesses processes;
  return processes;
}

}  // namespace slatewing::host
