#pragma once
// The device link worker as the window sees it: started once with a copy of
// the settings, driven by WorkerCommand values that never block, read
// through the status queue, the presence summary and the telemetry, and
// shut down within about 1.25 s.
//
//   auto worker = start_usbmux_worker(settings, notifier, session_port);
//   if (!worker) log("usbmuxd worker failed to start: {}", worker.error());
//   (*worker)->send(worker_command::StopSession{});
//   on WM_APP+1: for (auto& e : (*worker)->take_statuses()) ...; (*worker)->presence();
//   on close:    (*worker)->shutdown();   // also done by the destructor
//
// The worker runs on its own runtime (3 threads named "slatewing-usbmux"
// and a blocking pool). It reaches the window only through WindowNotifier
// and the session controller only through WorkerSessionPort.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "host/session/session_records.hpp"
#include "host/settings/settings_file.hpp"
#include "host/worker/worker_commands.hpp"
#include "host/worker/worker_port.hpp"
#include "host/worker/worker_records.hpp"

namespace slatewing::host {

// Wakes the window after new entries reached the status queue (on Windows a
// PostMessageW of WM_APP+1, see window_notifier_win32.hpp). Called from any
// thread, never blocks; a failure is ignored and the entries stay queued.
class WindowNotifier {
 public:
  virtual ~WindowNotifier() = default;
  virtual void wake() noexcept = 0;
};

// First-in first-out queue of what the window is to apply. The lock is a
// leaf: held only to push or to take everything.
class StatusQueue {
 public:
  void push(UiEvent event) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(event));
  }
  // Everything queued, in push order; the queue is empty afterwards.
  std::vector<UiEvent> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<UiEvent> entries_;
};

// DevicePresence behind its own leaf lock.
class SharedPresence {
 public:
  DevicePresence get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  template <class F>
  void update(F&& f) {
    std::lock_guard lock(mutex_);
    f(value_);
  }

 private:
  mutable std::mutex mutex_;
  DevicePresence value_;
};

// What worker, sessions and window share; outlives the worker's runtime.
struct WorkerShared {
  StatusQueue status_queue;
  SharedPresence presence;
  SessionTelemetry telemetry;
  std::shared_ptr<WindowNotifier> notifier;

  // notify_window: queue, then wake the window.
  void notify_window(UiEvent event) {
    status_queue.push(std::move(event));
    if (notifier) notifier->wake();
  }
  // post_ui_refresh: wake the window without queueing.
  void wake_window() {
    if (notifier) notifier->wake();
  }
};

// Test and tuning knobs; the program uses the defaults.
struct WorkerOptions {
  // Durations of the main loop (address filled from the environment).
  std::optional<WorkerConfig> config;
  // The usbmuxd address override as if read from SLATEWING_ORLEN_USBMUXD_ADDR;
  // absent: read the environment.
  std::optional<std::optional<std::string>> usbmuxd_address_value;
  // The wait's rotating start; absent: random.
  std::optional<std::uint32_t> select_seed;
  // The clock of the worker's timers and time limits (null: the steady
  // clock); it must outlive the worker.
  TimerClock* clock = nullptr;
  std::chrono::milliseconds ack_limit{1000};   // wait for the Shutdown acknowledgement
  std::chrono::milliseconds grace{250};        // runtime shutdown grace
};

class WorkerRuntime;  // worker_runtime.cpp

class WorkerHandle {
 public:
  ~WorkerHandle();  // shutdown()
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;

  // Never blocks. After the worker ended the command is discarded.
  void send(WorkerCommand command);

  // The window's reads.
  std::vector<UiEvent> take_statuses() { return shared_->status_queue.take_all(); }
  DevicePresence presence() const { return shared_->presence.get(); }
  TelemetryValues telemetry() const { return read_telemetry(shared_->telemetry); }
  const std::shared_ptr<WorkerShared>& shared() const { return shared_; }

  // Stops the worker and its runtime: at most the acknowledgement limit
  // (1 s) plus the grace (250 ms) on the caller's thread. Safe to call again.
  // Never call it on one of the worker's own threads.
  void shutdown();
  bool running() const;

  // For start_usbmux_worker.
  WorkerHandle(std::shared_ptr<WorkerShared> shared, std::unique_ptr<WorkerRuntime> runtime);

 private:
  std::shared_ptr<WorkerShared> shared_;
  std::unique_ptr<WorkerRuntime> runtime_;
  mutable std::mutex mutex_;
};

// Resolves the usbmuxd address (loopback only), builds the runtime and
// starts the main loop. The error is a display text: the address error, or
// the operating system's when the runtime cannot be built. Nothing runs
// after a failure.
Result<std::unique_ptr<WorkerHandle>, std::string> start_usbmux_worker(HostSettings settings,
                                                                       std::shared_ptr<WindowNotifier> notifier,
                                                                       std::shared_ptr<WorkerSessionPort> session,
                                                                       WorkerOptions options = {});

}  // namespace slatewing::host
