#pragma once
// The state one session's tasks share (inside the session library only).
// Each std::mutex guards one record and is held for a copy or a short
// update, never two at once (settings, view, keyboard, pen in that order
// where several are needed in turn) and never across a co_await.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_sync.hpp"
#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "capture/displays.hpp"
#include "host/input/foreground_app.hpp"
#include "host/input/keyboard_injector.hpp"
#include "host/input/pen_injector.hpp"
#include "host/session/capture_thread.hpp"
#include "host/session/session.hpp"
#include "protocol/pencil_match.hpp"
#include "protocol/workspace.hpp"

namespace slatewing::host {

// What the tablet shows and how.
struct SessionView {
  capture::DisplayInfo display;
  std::optional<std::string> model_name;
  protocol::Viewport base_viewport;
  protocol::Viewport current_viewport;
  double zoom = 1.0;
  ScreenSize video_size;
  std::optional<ScreenSize> reported_size;
  std::uint8_t max_refresh = 60;
  std::uint32_t frame_rate = 60;
  // What the capture streams now.
  DisplayMode mode = DisplayMode::Mirror;
  MirrorFitMode fit = MirrorFitMode::Fit;
  QualityMode quality = QualityMode::Balanced;
};

// Reconfigure requests.
namespace reconfigure {
inline constexpr std::uint8_t kSettings = 0;
inline constexpr std::uint8_t kTarget = 1;
inline constexpr std::uint8_t kGeometry = 2;
inline constexpr std::uint8_t kEnding = 3;
}  // namespace reconfigure

struct KeyboardState {
  explicit KeyboardState(KeyBackend& backend) : injector(backend) {}
  protocol::PencilResolverState resolver;
  KeyboardInjector injector;
};

struct CaptureState {
  std::optional<CaptureThread> thread;
  std::optional<ExtendActivation> extend;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
  template <class... A>
  explicit Guarded(A&&... a) : value(std::forward<A>(a)...) {}
  T copy() {
    std::lock_guard lock(mutex);
    return value;
  }
};

namespace detail {

struct SessionShared : std::enable_shared_from_this<SessionShared> {
  ~SessionShared();
  async::Executor executor;
  SessionPlatform platform;
  std::uint64_t token = 0;
  std::uint64_t keyboard_instance = 0;

  std::shared_ptr<SessionLink> link;
  std::shared_ptr<SessionTelemetry> telemetry;
  SessionEventSink notify_window;
  SessionReportSink worker_events;

  std::atomic<bool> session_ended{false};
  std::atomic<bool> issue_reported{false};
  std::atomic<bool> pencil_active{false};
  // Read by a blocking activation; set when the session ends.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  CaptureSlot capture_slot;
  async::AsyncMutex capture_state_lock;
  CaptureState capture_state;  // under capture_state_lock

  Guarded<HostSettings> settings;
  Guarded<SessionView> view;
  Guarded<ForegroundApp> foreground;
  // The control dispatch's own: the last application a pencil action saw.
  Guarded<std::optional<ForegroundApp>> action_app;
  Guarded<std::optional<protocol::WorkspaceConfig>> workspace_cache;
  // Serialises build, compare, send and store of the workspace.
  async::AsyncMutex workspace_send_lock;

  std::mutex pen_mutex;
  std::unique_ptr<PenInjector> pen;
  std::mutex keyboard_mutex;
  std::unique_ptr<KeyboardState> keyboard;

  async::UnboundedSender<std::uint8_t> reconfigure;

  std::mutex tasks_mutex;
  async::TaskHandle<void> mode_switch_task, dispatch_task, periodic_task;
  bool released = false;  // under tasks_mutex

  // --- helpers shared by the tasks (session.cpp)
  void emit(SessionEvent event) const {
    if (notify_window) notify_window(std::move(event));
  }
  void report(SessionReport report) const {
    if (worker_events) worker_events(std::move(report));
  }
  // The end reporter: only the first end of a session reaches the worker.
  void end(EndReason reason);
  EndReporter end_reporter();
  void request(std::uint8_t value) { reconfigure.send(value); }
  // Keys released and resolver cleared, then pen contact lifted, hover
  // guard emptied and device destroyed.
  void release_keys(bool clear_resolver);
  void release_pen(bool clear_guard);
  void release_inputs();
  // Sets the Mirror viewport to what `next` makes of the view (nothing when
  // it gives none), keeps the zoom with it, and hands the viewport to the pen
  // and the capture thread. The caller tells the tablet and the window.
  struct ViewportChange {
    protocol::Viewport viewport;
    std::string display_id;
    std::optional<double> zoom_changed;
  };
  std::optional<ViewportChange> change_viewport(
      const std::function<std::optional<protocol::Viewport>(const SessionView&)>& next);
  std::shared_ptr<Clock> clock() const;
  CaptureThreadContext capture_context(CaptureThreadConfig config);
};

}  // namespace detail

// ---- operations of the tasks (announce.cpp, dispatch.cpp, mode_switch.cpp)

using SharedSession = std::shared_ptr<detail::SessionShared>;

protocol::DisplaySettings display_settings_message(const HostSettings& settings);
protocol::ViewportCommand viewport_reply(const std::string& display_id, const protocol::Viewport& viewport);
protocol::PencilAppContext app_key(const ForegroundApp& app);
protocol::WorkspaceConfig build_tablet_workspace(ComputerNamePort& names, const HostSettings& settings,
                                                 const ForegroundApp& app);
async::Task<bool> send_workspace_if_changed(SharedSession s, HostSettings settings, ForegroundApp app);

async::Task<void> session_announce_task(SharedSession s, bool mirror, std::string display_id,
                                        protocol::Viewport viewport, ForegroundApp app);
async::Task<void> settings_update_task(SharedSession s, HostSettings settings, ForegroundApp app,
                                       std::optional<std::uint8_t> request);
async::Task<void> viewport_update_task(SharedSession s, std::string display_id, protocol::Viewport viewport);
async::Task<void> session_periodic_task(SharedSession s);
async::Task<void> control_dispatch_task(SharedSession s);
async::Task<void> session_mode_switch(SharedSession s, async::UnboundedReceiver<std::uint8_t> requests);

// The tablet's workspace merged into the current one (only profiles and
// gestures change); nothing for bad JSON or an empty profile list.
std::optional<protocol::WorkspaceConfig> merge_tablet_workspace(std::string_view json,
                                                                const protocol::WorkspaceConfig& current);

// Stops and joins the capture thread on the blocking pool; the caller holds
// the capture-state lock.
async::Task<void> stop_capture_thread(SharedSession s);
// Releases the Extend activation on the blocking pool; the caller holds the lock.
async::Task<void> release_virtual_display(SharedSession s);

protocol::MonitorRect monitor_rect(const capture::DisplayInfo& display);
MonitorArea monitor_area(const capture::DisplayInfo& display);
protocol::PressureCurve pressure_curve_of(const HostSettings& settings);

}  // namespace slatewing::host
