#pragma once
// Processes the host started for windows of its own (the settings page's
// browser). Their windows count as the host's in the foreground lookup, by
// process id, so the user's own windows of the same browser still count as
// that browser. Whoever starts such a process adds it and removes it once it
// has ended (its id may be reused after that). Any thread.

#include <cstdint>
#include <mutex>
#include <vector>

namespace slatewing::host {

class OwnProcesses {
 public:
  void add(std::uint32_t pid);
  void remove(std::uint32_t pid);
  bool contains(std::uint32_t pid) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> pids_;
};

// The program's one list: the starter of the page's browser fills it and
// the Windows lookup reads it.
OwnProcesses& own_processes();

}  // namespace slatewing::host
