#pragma once
// Kernel synchronisation objects as the driver uses them: manual-reset events
// that can be waited on together with other handles, and threads with an exit
// code. On Windows these are real event and thread handles; natively (tests
// only) a small stand-in with the same behaviour.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "driver/framework/win_types.hpp"

namespace slatewing::idd::os {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  // Manual-reset, not signalled; null when the system cannot create one.
  static std::unique_ptr<Event> create() noexcept;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() noexcept;
  void reset() noexcept;
  bool is_set() const noexcept;
  HANDLE native() const noexcept { return handle_; }

 private:
  explicit Event(HANDLE h) noexcept : handle_(h) {}
  HANDLE handle_;
};

// Result of wait_any: index of the signalled handle, or one of these.
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Waits until one of `handles` (events, or threads on Windows) is signalled.
int wait_any(const HANDLE* handles, std::uint32_t count, std::uint32_t timeout_ms) noexcept;
inline int wait_one(HANDLE h, std::uint32_t timeout_ms) noexcept { return wait_any(&h, 1, timeout_ms); }

class Thread {
 public:
  // Starts `body`; its return value is the exit code, an escaping exception
  // gives 1. Null when the thread cannot be started.
  static std::unique_ptr<Thread> start(std::function<std::uint32_t()> body) noexcept;
  ~Thread();  // joins
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool running() const noexcept;  // a zero-time wait times out
  void join() noexcept;           // waits without a time limit
  std::uint32_t exit_code() const noexcept;

  struct State;

 private:
  explicit Thread(std::unique_ptr<State> s) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace slatewing::idd::os
