#pragma once
// The decisions of the worker main loop, free of time and I/O: one event in,
// the effects to carry out in order. The loop (worker_runtime.cpp) feeds it
// its sources one at a time and performs the effects before the next event;
// tests feed it scripted events with made-up instants.
//
// The core keeps the loop's own state and writes the shared presence and
// settings records directly (they are plain records under their own locks).
// Everything that waits or talks to the outside is an effect.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/worker/worker.hpp"
#include "host/worker/worker_events.hpp"

namespace slatewing::host {

// The worker's current settings; the standby probe copies them too.
class SharedSettings {
 public:
  explicit SharedSettings(HostSettings s) : value_(std::move(s)) {}
  HostSettings get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(HostSettings s) {
    std::lock_guard lock(mutex_);
    value_ = std::move(s);
  }

 private:
  mutable std::mutex mutex_;
  HostSettings value_;
};

// What a start task is given by the loop (the runtime adds the address, the
// hooks and the outcome channel).
struct SessionStartRequest {
  std::optional<std::string> model_name;
  CancelFlag cancel;
  std::uint64_t token = 0;
  DeviceId device_id = 0;
  std::optional<ScreenSize> screen_size;
  bool extend = false;
  ExtendOrientation orientation = ExtendOrientation::Auto;
};

enum class SessionCommandKind : std::uint8_t { ResetMoveAndZoom, DisplaysChanged, SessionLocked, SessionUnlocked };

namespace effect {
struct Publish {  // notify_window with a status that differs from the last
  WorkerStatus status;
};
struct WakeWindow {};  // WM_APP+1 without a queued entry
struct StopProbe {};   // stop the running standby probe (the core has moved the generation on)
struct SpawnProbe {
  DeviceId device_id = 0;
  std::uint64_t generation = 0;
};
struct SpawnStart {
  SessionStartRequest request;
};
struct AbortStart {};  // its cancel cell is already set
struct ArmTimer {
  WorkerTimer timer = WorkerTimer::AutoStart;
  std::chrono::milliseconds after{0};
};
struct DisarmTimer {
  WorkerTimer timer = WorkerTimer::AutoStart;
};
struct BuildSession {  // session_start_handler over an accepted Started
  std::shared_ptr<transport::DualChannelClient> client;
  ExtendLeasePtr extend;
  HostSettings settings;
  std::optional<std::string> model_name;
  std::optional<ScreenSize> screen_size;
  std::uint64_t token = 0;
};
struct DiscardStarted {  // a Started that no longer applies
  std::shared_ptr<transport::DualChannelClient> client;
  ExtendLeasePtr extend;
};
struct Teardown {  // teardown_session on the running session, awaited
  bool notify_tablet = true;
};
struct ForwardCommand {
  SessionCommandKind kind = SessionCommandKind::ResetMoveAndZoom;
};
struct ApplySettings {
  HostSettings settings;
};
struct RestartListen {};  // abort the Listen supervisor and spawn a new one
struct StopListen {};
struct NotifyTabletOnExit {  // under a 150 ms limit, result ignored
  AttachedDevice device;
};
struct Acknowledge {
  async::OneshotSender<std::monostate> ack;
};
struct End {};  // the loop returns
}  // namespace effect

using WorkerEffect =
    std::variant<effect::Publish, effect::WakeWindow, effect::StopProbe, effect::SpawnProbe, effect::SpawnStart,
                 effect::AbortStart, effect::ArmTimer, effect::DisarmTimer, effect::BuildSession,
                 effect::DiscardStarted, effect::Teardown, effect::ForwardCommand, effect::ApplySettings,
                 effect::RestartListen, effect::StopListen, effect::NotifyTabletOnExit, effect::Acknowledge,
                 effect::End>;

// Status texts the loop publishes.
namespace worker_text {
inline constexpr const char* kReady = "iPad ready over USB-C";
inline constexpr const char* kDetected = "iPad detected over USB-C";
inline constexpr const char* kWaitingForIpad = "Waiting for USB-C iPad…";
inline constexpr const char* kWaitingForStandby = "Waiting for iPad standby";
inline constexpr const char* kConnecting = "Connecting to USB-C iPad…";
inline constexpr const char* kStopping = "Stopping session…";
inline constexpr const char* kStopped = "Session stopped";
inline constexpr const char* kDisconnected = "Disconnected";
inline constexpr const char* kDisconnectedStartup = "USB disconnected during session startup";
inline constexpr const char* kEndedWithError = "Session ended due to error";
inline constexpr const char* kDecodeTimeout = "Timed out waiting for the iPad to decode video";
inline constexpr const char* kDeviceDisconnected = "USB device disconnected";
inline constexpr const char* kFailedToStart = "Failed to start session";
inline constexpr const char* kExtending = "Extending desktop over USB-C";
inline constexpr const char* kMirroring = "Mirroring active over USB-C";
inline constexpr const char* kSuspended = "System suspended…";
inline constexpr const char* kUsbmuxUnavailable =
    "Apple Devices service (usbmuxd) not running — install Apple Devices or iTunes from Microsoft Store";
inline constexpr const char* kDriverMissing =
    "Extend Virtual Display driver is not installed or not running — reinstall Slatewing Orlen with the "
    "Virtual Display driver, or switch to Mirror mode";
}  // namespace worker_text

// The attached tablet with the lowest device id.
std::optional<AttachedDevice> first_attached_device(const std::map<DeviceId, AttachedDevice>& attached);

// Folds the device maps into the presence record: the given tablet when it
// is attached, else the first. A tablet without a standby name yet keeps
// the previous name.
void refresh_presence(SharedPresence& presence, const std::map<DeviceId, AttachedDevice>& attached,
                      const std::map<std::string, std::string>& standby_names,
                      const std::map<DeviceId, ScreenSize>& screen_sizes, std::optional<DeviceId> device_id);

class WorkerCore {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  struct Deps {
    WorkerConfig config;
    std::shared_ptr<SharedSettings> settings;
    SharedPresence* presence = nullptr;
    // probe_virtual_display: blocking, at most the pipe's timeout.
    std::function<bool()> ask_driver;
  };

  explicit WorkerCore(Deps deps);

  std::vector<WorkerEffect> handle(WorkerEvent event, Instant now);

  // For tests and the loop.
  SessionPhase phase() const noexcept { return link_phase_; }
  std::uint64_t generation() const noexcept { return generation_; }
  std::optional<DeviceId> probed_device() const noexcept { return probe_device_; }
  bool suspended() const noexcept { return suspended_; }
  bool auto_start_pending() const noexcept { return auto_start_pending_; }
  bool has_session() const noexcept { return session_; }
  bool start_running() const noexcept { return start_task_; }
  const CancelFlag& start_cancel() const noexcept { return start_cancel_; }
  std::optional<std::uint64_t> session_token() const noexcept { return session_token_; }
  bool timer_armed(WorkerTimer t) const noexcept {
    return t == WorkerTimer::AutoStart ? auto_armed_ : decode_armed_;
  }

 private:
  struct Ready {
    DeviceId device_id = 0;
    std::string model_name;
    std::optional<ScreenSize> screen_size;
  };
  struct Pending {
    std::optional<std::string> text;
    IssueUpdate issue;
  };

  void on_command(WorkerCommand& c);
  void on_listen(ListenEvent& e);
  void on_standby(StandbyReport& r);
  void on_outcome(SessionStartOutcome& o);
  void on_report(SessionReport& r);
  void on_timer(TimerFired t);

  void publish(WorkerStatus s);
  HostSettings settings() const { return deps_.settings->get(); }
  bool ask_driver();
  bool probe_chosen();
  void stop_probe();
  void arm(WorkerTimer t, std::chrono::milliseconds after);
  void disarm(WorkerTimer t);
  void abort_start();
  void stop(Pending pending, bool notify_tablet);
  void after_session(Pending pending);
  bool tablet_ready() const;
  bool can_start() const;
  void start(std::optional<bool> driver_answer = std::nullopt);
  void start_or_retry(bool driver);
  void begin_auto_retry();
  void refresh(std::optional<DeviceId> id);
  void shutdown(std::optional<async::OneshotSender<std::monostate>> ack);

  Deps deps_;
  Instant now_{};
  std::vector<WorkerEffect> out_;

  SessionPhase link_phase_ = SessionPhase::NoIpad;
  bool suspended_ = false;
  bool auto_start_pending_ = false;
  bool extend_session_ = false;
  std::map<DeviceId, AttachedDevice> attached_;
  std::map<std::string, std::string> standby_names_;
  std::map<DeviceId, ScreenSize> screen_sizes_;
  std::uint64_t generation_ = 0;
  std::optional<DeviceId> probe_device_;
  std::optional<Ready> ready_device_;
  std::uint64_t start_counter_ = 0;
  std::optional<std::uint64_t> session_token_;
  std::optional<DeviceId> session_device_;
  bool start_task_ = false;
  CancelFlag start_cancel_;
  bool session_ = false;
  bool decode_armed_ = false;
  bool auto_armed_ = false;
  std::optional<Instant> auto_start_deadline_;
  std::optional<WorkerStatus> last_status_;
  std::optional<bool> last_driver_answer_;
  bool ended_ = false;
};

}  // namespace slatewing::host
