#pragma once
// Releasing an Extend lease disconnects the virtual monitor through the
// driver's pipe, which may take each pipe step's 3 s limit: it never runs on
// a runtime thread. The worker hands every lease it lets go of to the
// blocking pool through one LeaseReleases, and an Extend start waits for the
// releases still running, so the old monitor is gone before a new one is
// asked for.
//
//   auto releases = std::make_shared<LeaseReleases>();
//   releases->release(ex, std::move(lease));             // returns at once
//   co_await releases->release_and_wait(ex, std::move(l));   // in order
//   co_await releases->idle();                           // before an activation

#include <cstddef>
#include <memory>
#include <mutex>
#include <variant>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "host/worker/worker_port.hpp"

namespace slatewing::host {

class LeaseReleases {
 public:
  LeaseReleases();

  // Hands `lease` to the blocking pool beneath `ex`; returns at once.
  void release(const async::Executor& ex, ExtendLeasePtr lease);
  // The same, and the task it gives resumes once the lease is released. The
  // lease is handed over before this returns, so a caller aborted before or
  // during the wait leaves the release running.
  async::Task<void> release_and_wait(const async::Executor& ex, ExtendLeasePtr lease);
  // Resumes once no release handed over so far is still running.
  async::Task<void> idle();
  std::size_t pending() const;

 private:
  struct State;
  // Posts the release; the receiver hears when it is done (or dropped).
  async::OneshotReceiver<std::monostate> hand_over(const async::Executor& ex, ExtendLeasePtr lease);

  struct State {
    std::mutex mutex;
    std::size_t pending = 0;  // under mutex
    async::WatchSender<bool> idle_tx;
    void begin();
    void done();
  };
  std::shared_ptr<State> state_;
  async::WatchReceiver<bool> idle_rx_;
};

// A lease a task holds: handed to the pool when the holder goes, however
// the task ends (an abort unwinds its frame on a runtime thread).
class HeldLease {
 public:
  HeldLease(std::shared_ptr<LeaseReleases> releases, async::Executor ex)
      : releases_(std::move(releases)), ex_(std::move(ex)) {}
  ~HeldLease() { releases_->release(ex_, std::move(lease_)); }
  HeldLease(const HeldLease&) = delete;
  HeldLease& operator=(const HeldLease&) = delete;

  void hold(ExtendLeasePtr lease) { lease_ = std::move(lease); }
  ExtendLeasePtr take() { return std::move(lease_); }
  explicit operator bool() const noexcept { return lease_ != nullptr; }

 private:
  std::shared_ptr<LeaseReleases> releases_;
  async::Executor ex_;
  ExtendLeasePtr lease_;
};

}  // namespace slatewing::host
