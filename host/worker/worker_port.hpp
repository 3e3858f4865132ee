#pragma once
// How the device link worker reaches the session controller and the
// virtual-display code: one small port that the composition root binds to
// the real session, and that tests bind to stand-ins.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "capture/virtual_display.hpp"
#include "host/session/session_records.hpp"
#include "host/settings/settings_file.hpp"
#include "host/worker/worker_records.hpp"
#include "transport/dual_channel.hpp"

namespace slatewing::host {

// The virtual monitor's mode for an Extend start.
struct ExtendMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  friend bool operator==(const ExtendMode&, const ExtendMode&) = default;
};

// An Extend activation, owned by exactly one party at a time (the start
// task, then the main loop, then the session). Releasing it undoes the
// Extend setup; the binding gives it its real contents.
class ExtendLease {
 public:
  virtual ~ExtendLease() = default;
};
using ExtendLeasePtr = std::unique_ptr<ExtendLease>;
using ActivateResult = Result<ExtendLeasePtr, capture::VirtualDisplayError>;

// The cancel cell of one start attempt, shared with the activation.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A running session as the worker drives it. Called on the worker's main
// task only.
class WorkerSession {
 public:
  virtual ~WorkerSession() = default;
  virtual void reset_move_and_zoom() = 0;
  virtual void apply_settings_update(const HostSettings& settings) = 0;
  virtual void displays_changed() = 0;
  virtual void session_locked() = 0;
  virtual void session_unlocked() = 0;
  // Ends the session; `notify_tablet` is false when the link is known gone.
  virtual async::Task<void> teardown(bool notify_tablet) = 0;
};

// What a session is started with.
struct WorkerSessionStart {
  std::shared_ptr<transport::DualChannelClient> client;
  HostSettings settings;
  ExtendLeasePtr extend;  // Extend sessions only
  std::optional<std::string> model_name;
  std::optional<ScreenSize> screen_size;
  std::shared_ptr<SessionTelemetry> telemetry;
  std::function<void(UiEvent)> notify_window;
  // Delivers the session's reports to the worker, stamped with its token.
  std::function<void(SessionReport)> reports;
};

class WorkerSessionPort {
 public:
  virtual ~WorkerSessionPort() = default;
  // Blocking, at most the driver pipe's timeout: the driver answered its
  // status query and reported itself available.
  virtual bool probe_virtual_display() = 0;
  // Blocking, run on the blocking pool: the Extend activation or why not.
  // May stop early once `cancel` is set.
  virtual ActivateResult activate_extend(ExtendMode mode, CancelFlag cancel) = 0;
  // The virtual monitor's mode for a tablet model (absent: the default profile).
  virtual ExtendMode display_profile(const std::optional<std::string>& model_name) = 0;
  // The workspace JSON (tablet form) the standby probe introduces the host
  // with, for the application in front; nullopt: none this attempt.
  virtual std::optional<std::string> standby_workspace(const HostSettings& settings) = 0;
  // Starts a session over a connected client; never fails (later failures
  // arrive as reports).
  virtual async::Task<std::unique_ptr<WorkerSession>> start_session(WorkerSessionStart start) = 0;
};

}  // namespace slatewing::host
