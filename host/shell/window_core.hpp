#pragma once
// The host window's logic, on the main thread only: the window state with
// its borrow counter (a handler that finds it held takes its reduced path
// and never waits), the worker slot (the one mutex), and the handlers for
// application messages, timers, power, session-lock and display changes,
// page messages, recorded keys and the tray. Windows reaches it through
// host_window_win32; tests drive it through stand-in ports.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "host/bridge/bridge_record.hpp"
#include "host/bridge/dispatch.hpp"
#include "host/bridge/page_events.hpp"
#include "host/shell/placement.hpp"
#include "host/shell/shell_ports.hpp"
#include "host/shell/theme.hpp"
#include "host/shell/tray_menu.hpp"
#include "host/shell/web_view.hpp"

namespace slatewing::host {

// The page's key press while it records a chord: { keyCode (the Windows
// virtual-key code), ctrlKey, shiftKey, altKey, metaKey }.
inline constexpr std::string_view kPageKeyDownAction = "keyDown";
std::optional<std::pair<std::uint16_t, std::uint32_t>> page_key_down(const PageValue& payload);

// Reloads of the page after its renderer ended: at most 5 in a 60 s window,
// at least 1 s apart.
struct RenderReloadLimiter {
  std::optional<Clock::Instant> window_start;
  std::optional<Clock::Instant> last_reload;
  std::uint32_t count = 0;
  // Counts the reload when it is allowed; a refusal changes nothing.
  bool allow(Clock::Instant now);
};

// Delay before relaunch attempt `attempt` (0-based) of the page's window;
// none past the last.
std::optional<std::chrono::milliseconds> page_relaunch_delay(std::uint32_t attempt);

// Calls the logic makes outside the window; each may be left empty.
struct ShellServices {
  std::function<Result<void, std::string>(bool enabled)> login_start;
  // Fills in the fetch, clock and wake-up and starts the check thread.
  std::function<void(UpdateCheckJob job, std::shared_ptr<UpdateMailbox> mailbox)> start_update_check;
  std::function<void(const std::string& download_url)> launch_installer;
  // nullopt: no dialog; inner nullopt: closed without a usable application.
  std::function<std::optional<std::optional<PickedApp>>()> pick_application;
  std::function<bool(const std::u16string& path, const std::string& text)> write_report;
  std::function<std::uint32_t()> read_theme;
  // The frame attributes and background brush of the host window.
  std::function<void(std::uint32_t theme_word)> apply_theme;
  std::function<std::vector<MonitorWorkArea>()> monitors;
  std::function<void()> unregister_session_notifications;
  // Lets another instance start (closes the single-instance mutex): the
  // orderly shutdown calls it once the settings are saved, before it waits
  // for anything (the tray icon's removal, the worker's end).
  std::function<void()> release_instance;
  // The monotonic clock (steady_clock when empty).
  std::function<Clock::Instant()> now;
};

struct WindowState {
  BridgeRecord bridge;
  std::unique_ptr<PagePort> page;
  std::unique_ptr<TrayPort> tray;
  TrayStatusView tray_view;
  std::optional<std::string> dev_preview_script;
  std::optional<std::u16string> dev_preview_report;
  std::optional<WindowBounds> pending_bounds;
  std::uint32_t theme_word = kLightThemeWord;
  std::optional<bool> last_maximized;  // as last told to the page
  bool shown_once = false;
  bool start_minimized = false;
  bool hidden = false;
  bool snapshot_pending = false;
  bool wts_registered = false;
  bool dev_preview = false;
  bool quitting = false;
  bool teardown_done = false;
  // Relaunches of the page's window since the page last reported ready.
  std::uint32_t relaunch_attempts = 0;
  // Timer 6 carries a relaunch; until it fires nothing else starts the page.
  bool relaunch_pending = false;
  RenderReloadLimiter reload_limiter;
};

class WindowCore {
 public:
  WindowCore(WindowState state, std::unique_ptr<WorkerPort> worker, HostWindowPort& window, ShellServices services);
  ~WindowCore();
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  // Arms the start-up timers (first update check, first reveal).
  void start();

  // Routing. Each handler answers what the window procedure returns.
  void on_app_message(unsigned message);
  void on_timer(unsigned id);
  void on_power(unsigned event);          // WM_POWERBROADCAST
  void on_session_change(unsigned code);  // WM_WTSSESSION_CHANGE
  void on_display_change();
  void on_settings_change();
  void on_dpi_changed(unsigned dpi);
  void on_activate(bool active);
  void on_close();  // WM_CLOSE, or the user closed the page's window
  void on_end_session(bool ending);
  void on_page_minimized();
  void on_page_restored();  // shown again, or its size changed
  void on_page_moved();
  void on_page_move_ended();
  void on_page_message(std::string_view json_text);
  // A process behind the page ended or hung.
  void on_page_process_failed(WebViewFailure kind);
  // A key pressed while the page records a chord; true when it was caught.
  bool on_page_key(std::uint16_t virtual_key, std::uint32_t modifiers);

  void reveal_window();
  void bring_to_front();
  void shutdown_window();

  bool quit_requested() const noexcept { return quit_requested_.load(); }
  // Gives back the worker (at the end of the run) so it is shut down once.
  void stop_worker();

  // For tests and the window procedure's reduced paths.
  bool state_free() const noexcept { return borrow_ == 0; }
  const WindowState& state() const noexcept { return state_; }
  WindowState& state_for_test() noexcept { return state_; }
  bool has_worker();

  class Exclusive;
  class Shared;

 private:
  void deliver(const PageEvent& event);
  void suspend_page();
  void resume_page();
  void drain_ui_events();
  void drain_update_results();
  void begin_update_check(bool silent);
  void refresh_tray_status();
  void track_window_bounds();
  void flush_window_bounds();
  void reposition_window();
  void kill_window_timers();
  void schedule_page_relaunch();
  Clock::Instant now() const;
  void handle_tray_message();
  void on_driver_status();
  void send_command(WorkerCommand command);
  void send_session_request(SessionRequest request);
  std::optional<TelemetryValues> read_worker_telemetry();

  WindowState state_;
  int borrow_ = 0;  // 0 free, >0 shared holders, -1 exclusive
  std::mutex worker_mutex_;
  std::unique_ptr<WorkerPort> worker_;
  HostWindowPort& window_;
  ShellServices services_;
  std::atomic<bool> quit_requested_{false};
  log::Logger log_{"slatewing_orlen::window"};
};

}  // namespace slatewing::host
