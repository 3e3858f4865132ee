#pragma once
// The streaming session: one run between the host and the tablet app over a
// connected dual channel, from the first announcement to the last key
// released.
//
//   SessionHandle s = session_start_handler(executor, platform, std::move(start));
//   s.apply_settings_update(settings);   // the worker's session commands
//   co_await teardown_session(std::move(s), /*notify_tablet=*/true);
//
// The start never fails: it spawns the capture thread
// ("slatewing-display-capture") and the session's tasks on `executor` (the
// worker's runtime, which must also have a blocking pool) and returns at
// once. Every later failure reaches the worker as a SessionReport through
// `worker_events`; only the session's first end reason is reported. Events
// for the window go to `notify_window`. Both callbacks may be called from
// any runtime thread and from the capture thread.
//
// The commands are called from the worker's task and never block; what they
// send runs in tasks of its own. Releasing a handle without teardown still
// stops the tasks and the capture thread and releases every key and the pen.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "capture/displays.hpp"
#include "host/input/foreground_app.hpp"
#include "host/input/keyboard_injector.hpp"
#include "host/input/pen_injector.hpp"
#include "host/session/extend_activation.hpp"
#include "host/session/session_ports.hpp"
#include "host/session/session_records.hpp"
#include "host/settings/settings_file.hpp"

namespace slatewing::host {

// What every session of the process shares; all of it outlives the sessions.
struct SessionPlatform {
  PenBackend* pen = nullptr;
  KeyBackend* keys = nullptr;
  WindowBackend* windows = nullptr;
  DisplayPort* displays = nullptr;
  CaptureFactory* capture = nullptr;
  ComputerNamePort* names = nullptr;
  // A clock for one thread (the capture thread, an activation on the
  // blocking pool); the real one makes a SystemClock each time.
  std::function<std::shared_ptr<Clock>()> make_clock;
  SessionTimings timings;
};

using SessionEventSink = std::function<void(SessionEvent)>;
using SessionReportSink = std::function<void(SessionReport)>;

struct SessionStart {
  std::shared_ptr<SessionLink> client;  // connected
  HostSettings settings;
  // Extend activation done by the start road: the monitor to stream.
  std::optional<ExtendActivation> extend;
  std::optional<std::string> model_name;   // from the standby identity
  std::optional<ScreenSize> screen_size;   // reported by the tablet
  std::shared_ptr<SessionTelemetry> telemetry;
  SessionEventSink notify_window;
  SessionReportSink worker_events;
  std::uint64_t token = 0;  // written into every report
};

namespace detail {
struct SessionShared;
}

class SessionHandle {
 public:
  SessionHandle() = default;
  explicit SessionHandle(std::shared_ptr<detail::SessionShared> shared);
  SessionHandle(SessionHandle&&) noexcept = default;
  SessionHandle& operator=(SessionHandle&& other) noexcept;
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;
  // Ends what is still running (see release()).
  ~SessionHandle();

  bool valid() const noexcept { return shared_ != nullptr; }

  // The worker's commands for a running session.
  void reset_move_and_zoom();
  void apply_settings_update(HostSettings settings);
  void displays_changed();
  void session_locked();
  void session_unlocked();

  // Marks the session ended, cancels a blocking activation, stops the
  // capture thread and the tasks, releases keys, then the pen. Idempotent.
  void release();

  std::uint64_t token() const noexcept;
  std::shared_ptr<detail::SessionShared> shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<detail::SessionShared> shared_;
};

// Builds the session state and starts the capture thread and the tasks.
SessionHandle session_start_handler(const async::Executor& executor, const SessionPlatform& platform,
                                    SessionStart start);

// Ends the session in order: the tablet told (when `notify_tablet`, at most
// 300 ms), tasks stopped, keys then pen released, the channel shut down,
// the capture thread joined and the virtual monitor released.
async::Task<void> teardown_session(SessionHandle session, bool notify_tablet);

// kRefreshMessage to the window (an HWND); a failure is ignored. Nothing off Windows.
void post_ui_refresh(void* window);

// ---------------------------------------------------------------- sizing

struct TabletProfile {
  std::uint32_t width = 0, height = 0;
  std::uint8_t max_refresh = 60;
  friend bool operator==(const TabletProfile&, const TabletProfile&) = default;
};

// Screen size and refresh of an iPad by its marketing name.
TabletProfile model_display_profile(std::string_view model_name);
// Both sides in 2..=16384.
bool screen_size_counts(const std::optional<ScreenSize>& size);
// The size the tablet shows: reported, else by model, else 2266 x 1488.
ScreenSize tablet_size(const std::optional<ScreenSize>& reported, const std::optional<std::string>& model_name);
// The size the video is encoded for.
ScreenSize session_video_size(const HostSettings& settings, const std::optional<ScreenSize>& reported,
                              const std::optional<std::string>& model_name);
// The Extend monitor size wanted before clamping, oriented by the setting.
ScreenSize wanted_extend_size(const HostSettings& settings, const std::optional<ScreenSize>& reported,
                              const std::optional<std::string>& model_name);
// The display to stream: the virtual monitor when preferred and listed, else
// the one with `id`, else the primary, else the first, else a fallback record.
capture::DisplayInfo resolve_target_display(DisplayPort& displays, std::string_view id, bool prefer_virtual);

// ---------------------------------------------------------------- names

// The computer's name as the tablet shows it.
std::optional<std::string> host_name(ComputerNamePort& names);
// Trimmed, without a ".local" suffix in any case when more than six bytes.
std::string strip_local_suffix(std::string_view text);

}  // namespace slatewing::host
