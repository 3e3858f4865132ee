#pragma once
// Stand-ins for the worker's tests: the session port (driver answer,
// activation, a session that reports video at once and records what it is
// told) and a notifier that records its wake-ups.

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "base/runtime.hpp"
#include "base/testing/virtual_clock.hpp"
#include "host/worker/worker.hpp"

namespace slatewing::host::testing {

class RecordingNotifier final : public WindowNotifier {
 public:
  void wake() noexcept override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    cv_.notify_all();
  }
  std::size_t wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  // Waits until more than `seen` wake-ups happened.
  bool wait_beyond(std::size_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return wakes_ > seen; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t wakes_ = 0;
};

// Counts its releases (the Extend setup undone), and those made anywhere
// but on a blocking-pool thread.
class CountedLease final : public ExtendLease {
 public:
  explicit CountedLease(std::shared_ptr<std::atomic<int>> released,
                        std::shared_ptr<std::atomic<int>> off_pool = nullptr)
      : released_(std::move(released)), off_pool_(std::move(off_pool)) {}
  ~CountedLease() override {
    if (off_pool_ && !async::on_blocking_pool()) ++*off_pool_;
    ++*released_;
  }

 private:
  std::shared_ptr<std::atomic<int>> released_;
  std::shared_ptr<std::atomic<int>> off_pool_;
};

// What the releases of StallingLeases did.
class ReleaseLog {
 public:
  void begin(bool on_pool) {
    std::lock_guard lock(mutex_);
    ++started_;
    if (!on_pool) ++off_pool_;
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    ++finished_;
    cv_.notify_all();
  }
  bool wait_started(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return started_ >= n; });
  }
  bool wait_finished(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return finished_ >= n; });
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  int off_pool() const {
    std::lock_guard lock(mutex_);
    return off_pool_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0, finished_ = 0, off_pool_ = 0;
};

// A lease whose release talks to a driver that stalls: the disconnect takes
// a pipe step's whole 3 s limit on `clock` (at most 30 s of real time, so a
// test that never moves the clock fails instead of hanging).
class StallingLease final : public ExtendLease {
 public:
  StallingLease(slatewing::testing::VirtualClock& clock, std::shared_ptr<ReleaseLog> log)
      : clock_(clock), log_(std::move(log)) {}
  ~StallingLease() override {
    const bool on_pool = async::on_blocking_pool();
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    clock_.start_timer(clock_.now() + std::chrono::seconds(3), [done] { done->set_value(); });
    log_->begin(on_pool);  // the 3 s run from here
    (void)answered.wait_for(std::chrono::seconds(30));
    log_->end();
  }

 private:
  slatewing::testing::VirtualClock& clock_;
  std::shared_ptr<ReleaseLog> log_;
};

struct SessionLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<bool> teardowns;  // notify_tablet of each
  // What the last session was started with.
  std::optional<std::string> model_name;
  std::optional<ScreenSize> screen_size;
  void add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  std::vector<bool> teardown_flags() {
    std::lock_guard lock(mutex);
    return teardowns;
  }
};

// A session that tells the worker at once that the tablet decodes video.
class StandInSession final : public WorkerSession {
 public:
  StandInSession(WorkerSessionStart start, std::shared_ptr<SessionLog> log, bool hang_teardown)
      : start_(std::move(start)), log_(std::move(log)), hang_(hang_teardown) {}

  void reset_move_and_zoom() override { log_->add("reset_move_and_zoom"); }
  void apply_settings_update(const HostSettings&) override { log_->add("apply_settings_update"); }
  void displays_changed() override { log_->add("displays_changed"); }
  void session_locked() override { log_->add("session_locked"); }
  void session_unlocked() override { log_->add("session_unlocked"); }
  async::Task<void> teardown(bool notify_tablet) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->teardowns.push_back(notify_tablet);
    }
    if (hang_) {
      auto [tx, rx] = async::watch<bool>(false);
      co_await async::wait_for_true(rx);  // never: tx lives on below
      tx.set(false);
    }
    if (start_.client) start_.client->shutdown();
    // As the real session does: the monitor is released on the blocking pool.
    auto extend = std::make_shared<ExtendLeasePtr>(std::move(start_.extend));
    auto release = [extend] { extend->reset(); };
    co_await async::spawn_blocking(std::move(release));
  }

 private:
  WorkerSessionStart start_;
  std::shared_ptr<SessionLog> log_;
  bool hang_;
};

class StandInPort final : public WorkerSessionPort {
 public:
  std::atomic<bool> driver{true};
  std::atomic<int> activations{0};
  std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
  std::function<ActivateResult(ExtendMode, CancelFlag)> activate;  // default: a lease
  std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
  std::atomic<bool> hang_teardown{false};
  std::atomic<int> sessions{0};
  std::atomic<bool> video{true};  // the session reports at once that the tablet decodes

  // Answers the driver probe instead of `driver` when set (called on the worker's loop).
  std::function<bool()> probe;
  // Releases of the default leases made off the blocking pool.
  std::shared_ptr<std::atomic<int>> released_off_pool = std::make_shared<std::atomic<int>>(0);

  bool probe_virtual_display() override { return probe ? probe() : driver.load(); }
  ActivateResult activate_extend(ExtendMode mode, CancelFlag cancel) override {
    ++activations;
    if (activate) return activate(mode, cancel);
    return ExtendLeasePtr(std::make_unique<CountedLease>(released, released_off_pool));
  }
  ExtendMode display_profile(const std::optional<std::string>&) override { return {2388, 1668, 120}; }
  // The standby workspace to hand out (absent: none), and the settings each
  // request came with.
  void set_workspace(std::optional<std::string> json) {
    std::lock_guard lock(workspace_mutex_);
    workspace_ = std::move(json);
  }
  std::vector<HostSettings> workspace_requests() {
    std::lock_guard lock(workspace_mutex_);
    return workspace_requests_;
  }
  std::optional<std::string> standby_workspace(const HostSettings& settings) override {
    std::lock_guard lock(workspace_mutex_);
    workspace_requests_.push_back(settings);
    return workspace_;
  }
  async::Task<std::unique_ptr<WorkerSession>> start_session(WorkerSessionStart start) override {
    ++sessions;
    {
      std::lock_guard lock(log->mutex);
      log->model_name = start.model_name;
      log->screen_size = start.screen_size;
    }
    auto reports = start.reports;
    auto session = std::make_unique<StandInSession>(std::move(start), log, hang_teardown.load());
    if (video) reports(session_report::VideoStarted{});
    co_return session;
  }

 private:
  std::mutex workspace_mutex_;
  std::optional<std::string> workspace_;
  std::vector<HostSettings> workspace_requests_;
};

}  // namespace slatewing::host::testing
