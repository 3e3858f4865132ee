/*
 * Turns window messages, timers, tray picks and page requests into changes to one shared state,
 * and sends the results out as page events, worker commands and window calls. An entry point that
 * changes the state first checks that it is free, takes a hold, and lets go before calls that may
 * send messages back; work that finds the state held is turned away, not waited for. The worker
 * sits in a slot with its own mutex, so commands reach it without a hold. A normal close only
 * suspends and hides the page, while shutdown_window() takes everything down in a fixed order.
 */
#include "host/shell/window_core.hpp"

#include <utility>

#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"
#include "host/shell/key_translation.hpp"

namespace slatewing::host {

using namespace std::chrono_literals;

// Exclusive and shared holds of the state; a hold is only ever taken after
// checking that it is available, so nothing here waits.
class WindowCore::Exclusive {
 public:
  // borrow_ is -1 under an exclusive hold, 0 when free, and otherwise the number of shared holds.
  explicit Exclusive(WindowCore& c) : c_(c) { c_.borrow_ = -1; }
  // Sets 0 outright instead of restoring an earlier value, so an exclusive hold must never be
  // taken inside another hold: the inner one would free the state while the outer still relied on
  // it.
  ~Exclusive() { c_.borrow_ = 0; }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  WindowCore& c_;
};

// Shared holds stack: two at once make borrow_ 2, and the state is free again when both have
// ended. They suit work that only reads the state, such as delivering an event.
class WindowCore::Shared {
 public:
  explicit Shared(WindowCore& c) : c_(c) { ++c_.borrow_; }
  ~Shared() { --c_.borrow_; }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

 private:
  WindowCore& c_;
};

// Allows at most five reloads per 60 seconds, at least one second apart. The window starts at the
// first reload allowed, not at a fixed time. Reloads at 0, 2, 4, 6 and 8 s pass, one at 10 s is
// refused, and one at 60 s starts a new window. A refusal records nothing, so repeated requests do
// not lengthen the wait.
bool RenderReloadLimiter::allow(Clock::Instant now) {
  // An instant later than now counts as no time passed, so the difference is never negative.
  auto since = [now](Clock::Instant then) { return then > now ? Clock::Duration::zero() : now - then; };
  if (window_start && since(*window_start) >= 60s) {
    count = 0;
    window_start.reset();
  }
  if (last_reload && since(*last_reload) < 1s) return false;
  if (count >= 5) return false;
  if (!window_start) window_start = now;
  ++count;
  last_reload = now;
  return true;
}

// Attempts count from 0: attempt 0 waits 500 ms, attempt 4 waits 5000 ms, and attempt 5 gets
// nothing, which tells the caller to give up.
std::optional<std::chrono::milliseconds> page_relaunch_delay(std::uint32_t attempt) {
  constexpr std::chrono::milliseconds delays[] = {500ms, 1000ms, 2000ms, 4000ms, 5000ms};
  if (attempt >= std::size(delays)) return std::nullopt;
  return delays[attempt];
}

WindowCore::WindowCore(WindowState state, std::unique_ptr<WorkerPort> worker, HostWindowPort& window,
                       ShellServices services)
    : state_(std::move(state)), worker_(std::move(worker)), window_(window), services_(std::move(services)) {}

// Covers an end without shutdown_window(); after one, the slot is already empty and this does
// nothing.
WindowCore::~WindowCore() { stop_worker(); }

void WindowCore::start() {
  if (!state_.dev_preview && state_.bridge.settings.automatically_checks) window_.set_timer(timer_id::kUpdateCheck, 5000ms);
  // A fallback: the window is revealed after 1.5 s even if the page has not asked for it by then.
  // Whichever comes first wins, through shown_once.
  if (!state_.start_minimized) window_.set_timer(timer_id::kReveal, 1500ms);
}

bool WindowCore::has_worker() {
  std::lock_guard lock(worker_mutex_);
  return worker_ != nullptr;
}

// --- worker slot -------------------------------------------------------------

void WindowCore::send_command(WorkerCommand command) {
  // Held through send(), so stop_worker() cannot take the worker away in the middle of a command.
  // Once the slot is empty, commands are dropped silently.
  std::lock_guard lock(worker_mutex_);
  if (worker_) worker_->send(std::move(command));
}

void WindowCore::send_session_request(SessionRequest request) {
  // The copy is made now, so each request carries the settings of its moment.
  send_command(worker_command_for(request, state_.bridge.settings));
}

std::optional<TelemetryValues> WindowCore::read_worker_telemetry() {
  std::lock_guard lock(worker_mutex_);
  if (!worker_) return std::nullopt;
  return worker_->telemetry();
}

void WindowCore::stop_worker() {
  std::unique_ptr<WorkerPort> worker;
  {
    std::lock_guard lock(worker_mutex_);
    // Emptied under the lock but shut down after it, so a slow shutdown does not block other users
    // of the slot; they simply find no worker. A second call finds nothing to stop.
    worker = std::move(worker_);
  }
  if (worker) worker->shutdown();
}

// --- page pushes ---------------------------------------------------------------

void WindowCore::deliver(const PageEvent& event) {
  // Without a page, as after teardown has moved it out of the state, the event is dropped.
  if (state_.page) state_.page->deliver(event);
}

// The caller holds the state. telemetry_active is left as it was, which is how resume_page() knows
// to restart the ticks.
void WindowCore::suspend_page() {
  state_.hidden = true;
  state_.bridge.key_recording_owner = RecordingOwner::None;
  window_.kill_timer(timer_id::kTelemetry);
  window_.kill_timer(timer_id::kDelayedSnapshot);
  if (state_.page) state_.page->set_active(false);
}

void WindowCore::resume_page() {
  state_.hidden = false;
  if (state_.page) state_.page->set_active(true);
  if (state_.bridge.telemetry_active) {
    // If the worker is gone, the last values stay and are sent again. The tick goes out at once so
    // the page need not wait 250 ms for fresh figures.
    if (auto t = read_worker_telemetry()) state_.bridge.telemetry = *t;
    window_.set_timer(timer_id::kTelemetry, 250ms);
    deliver({"telemetryTick", telemetry_object(state_.bridge)});
  }
  // Changes that came while the page was hidden are made up for by one snapshot of the present
  // state, however many there were.
  if (state_.snapshot_pending) {
    state_.snapshot_pending = false;
    deliver(snapshot_event(state_.bridge));
  }
}

void WindowCore::drain_ui_events() {
  std::optional<DevicePresence> presence;
  std::vector<UiEvent> events;
  {
    // Presence and events are taken under one lock, so they belong together, and are handled after
    // it is released, so page and tray calls do not keep the slot locked.
    std::lock_guard lock(worker_mutex_);
    if (!worker_) return;
    presence = worker_->presence();
    events = worker_->take_events();
  }
  auto outcome = drain_worker_refresh(state_.bridge, presence, events);
  for (const auto& e : outcome.events) deliver(e);
  if (outcome.delayed_snapshot) {
    // One snapshot follows a burst of zoom changes, 200 ms after the last.
    if (state_.hidden) {
      state_.snapshot_pending = true;
    } else {
      window_.set_timer(timer_id::kDelayedSnapshot, 200ms);
    }
  }
  refresh_tray_status();
}

void WindowCore::drain_update_results() {
  for (const auto& e : drain_update_mailbox(state_.bridge)) deliver(e);
}

void WindowCore::begin_update_check(bool silent) {
  auto job = next_update_check(state_.bridge, silent);
  // The result does not come back through this call: the job is given the mailbox, which
  // drain_update_results() empties on kUpdateMessage.
  if (services_.start_update_check) services_.start_update_check(std::move(job), state_.bridge.update_mailbox);
}

void WindowCore::refresh_tray_status() {
  if (!state_.tray) return;
  const auto& b = state_.bridge;
  // Compares with tray_view, what the tray last showed, so the tray is touched only when a text or
  // the enabled state is to change.
  auto change =
      update_tray_status(state_.tray_view, b.attached_device_count, b.connected_device_model, b.session_phase,
                         can_start(b), can_stop(b));
  if (change.status_text || change.session_text || change.session_enabled) state_.tray->apply(change);
}

void WindowCore::on_driver_status() {
  // Kept from before the refresh so that the page and tray hear of it only when the driver state
  // or the session issue really changed.
  const auto before = state_.bridge.extend_driver_installed;
  const auto issue_before = state_.bridge.session_issue;
  refresh_driver_status(state_.bridge);
  if (before != state_.bridge.extend_driver_installed || issue_before != state_.bridge.session_issue) {
    deliver(status_event(state_.bridge));
    refresh_tray_status();
  }
}

// --- placement -----------------------------------------------------------------

void WindowCore::track_window_bounds() {
  // Moves before the first reveal are not the user's, and during quitting flush_window_bounds()
  // does the last save, so neither arms the timer.
  if (state_.dev_preview || !state_.shown_once || state_.quitting || !state_.page) return;
  // A minimised or maximised rectangle is not the placement to come back to; the last normal one
  // stays in pending_bounds.
  if (state_.page->minimized() || state_.page->maximized()) return;
  auto rect = state_.page->bounds();
  if (!rect || !accept_window_rect(*rect)) return;
  state_.pending_bounds = rect;
  window_.set_timer(timer_id::kBoundsSave, 300ms);
}

void WindowCore::flush_window_bounds() {
  if (state_.dev_preview) return;
  window_.kill_timer(timer_id::kBoundsSave);
  // Reads the rectangle afresh, since a move may not have been tracked yet. When the page is
  // minimised or maximised, the earlier pending_bounds is what gets saved.
  if (state_.page && state_.shown_once && !state_.page->minimized() && !state_.page->maximized()) {
    if (auto rect = state_.page->bounds(); rect && accept_window_rect(*rect)) state_.pending_bounds = rect;
  }
  if (const auto& p = state_.pending_bounds) persist_window_bounds(state_.bridge, p->x, p->y, p->width, p->height);
}

void WindowCore::reposition_window() {
  if (!state_.page) return;
  const auto monitors = services_.monitors ? services_.monitors() : std::vector<MonitorWorkArea>{};
  auto current = state_.page->bounds();
  const bool valid = current && current->width > 0 && current->height > 0;
  // Order of preference: the newest tracked placement, then the saved one, then where the window
  // is now. With none of them, place_window() gets only the default and minimum sizes and the
  // monitors.
  std::optional<WindowBounds> from = state_.pending_bounds;
  if (!from) from = state_.bridge.settings.window_bounds;
  if (!from && valid) from = current;
  const auto result =
      place_window(from, kDefaultWindowWidth, kDefaultWindowHeight, kMinWindowWidth, kMinWindowHeight, monitors);
  // A window already in the right place is not moved; one with no rectangle, or with zero width or
  // height, always is.
  if (!valid || *current != result) state_.page->move(result);
  state_.pending_bounds = result;
}

Clock::Instant WindowCore::now() const {
  if (services_.now) return services_.now();
  return std::chrono::time_point_cast<Clock::Duration>(std::chrono::steady_clock::now());
}

// Counts the attempt before the page is back, so a browser that keeps dying uses up its five
// tries. Only a ready message from the page sets the count to 0 again; until then a sixth call
// just logs and gives up.
void WindowCore::schedule_page_relaunch() {
  if (state_.quitting) return;
  const auto delay = page_relaunch_delay(state_.relaunch_attempts);
  if (!delay) {
    log_.error("[webview2] exhausted bounded re-initialization retry limit");
    return;
  }
  ++state_.relaunch_attempts;
  log_.warn("[webview2] scheduling bounded re-initialization retry in {} ms", delay->count());
  window_.set_timer(timer_id::kPageRetry, *delay);
  state_.relaunch_pending = true;
  if (state_.page) state_.page->await_relaunch();
}

// Tells apart a lost browser, which needs a delayed relaunch, and a lost renderer, where a reload
// is enough. Other kinds, an unresponsive renderer among them, are only logged.
void WindowCore::on_page_process_failed(WebViewFailure kind) {
  if (quit_requested()) return;
  const auto number = static_cast<std::uint32_t>(kind);
  switch (kind) {
    case WebViewFailure::BrowserProcessExited:
      log_.error("[webview2] browser process exited; tearing down controller and scheduling re-init");
      if (state_free() && !state_.quitting) {
        Exclusive hold(*this);
        state_.bridge.key_recording_owner = RecordingOwner::None;
        // A step already on its way keeps its time; nothing should have
        // started a browser before it, so this one is not counted again.
        if (!state_.relaunch_pending) schedule_page_relaunch();
      }
      return;
    case WebViewFailure::RenderProcessExited:
    case WebViewFailure::FrameRenderProcessExited: {
      if (!state_free() || state_.quitting) return;
      bool reload = false;
      {
        Exclusive hold(*this);
        state_.bridge.key_recording_owner = RecordingOwner::None;
        // Decided under the hold, since allow() updates the limiter's own record; the reload
        // itself waits until the hold has ended, so that callbacks it causes find the state free.
        reload = state_.reload_limiter.allow(now());
        if (reload) {
          log_.warn("[webview2] render process exited (COREWEBVIEW2_PROCESS_FAILED_KIND({})); reloading DesktopUI",
                    number);
        } else {
          log_.error(
              "[webview2] render process exited (COREWEBVIEW2_PROCESS_FAILED_KIND({})); reload suppressed by "
              "bounded cooldown/cap",
              number);
        }
      }
      if (reload && state_.page) state_.page->reload();
      return;
    }
    default:
      log_.warn("[webview2] secondary WebView2 process exited (COREWEBVIEW2_PROCESS_FAILED_KIND({}))", number);
      return;
  }
}

void WindowCore::kill_window_timers() {
  // Depends on the timer ids being consecutive, with kTelemetry lowest and kDelayedSnapshot
  // highest. A new timer's id must lie between them to be stopped here.
  for (unsigned id = timer_id::kTelemetry; id <= timer_id::kDelayedSnapshot; ++id) window_.kill_timer(id);
  state_.relaunch_pending = false;
}

// --- window operations ---------------------------------------------------------

void WindowCore::reveal_window() {
  if (!state_free()) return;
  {
    Exclusive hold(*this);
    window_.kill_timer(timer_id::kReveal);
    if (state_.start_minimized) {
      // Once the user has opened the window from the tray, a later ready
      // (a page reload) must not hide it again.
      if (!state_.page || !state_.page->visible()) suspend_page();
      return;
    }
    // The page's request and the kReveal timer can both lead here; the second must not bring the
    // window to the front again.
    if (state_.shown_once) return;
    state_.shown_once = true;
    resume_page();
  }
  if (state_.page) state_.page->show_front();
}

void WindowCore::bring_to_front() {
  if (!state_free()) return;
  {
    Exclusive hold(*this);
    // Set here too, so that a later reveal does nothing and the placement starts to be tracked.
    state_.shown_once = true;
    window_.kill_timer(timer_id::kReveal);
    resume_page();
  }
  if (!state_.page) return;
  // Checked again because the first hold has ended. A maximised window keeps its place; any other
  // is put back on the present monitors before it shows.
  if (state_free() && !state_.page->maximized()) {
    Exclusive hold(*this);
    reposition_window();
  }
  state_.page->show_front();
}

// Closing ends the program only for a dev preview or once quitting has begun; otherwise the page
// is suspended and its window hidden.
void WindowCore::on_close() {
  bool shut_down;
  if (state_free()) {
    Exclusive hold(*this);
    state_.bridge.key_recording_owner = RecordingOwner::None;
    flush_window_bounds();
    shut_down = state_.dev_preview || state_.quitting;
  } else {
    // The state cannot be read while held, so quit_requested() alone decides and the bounds are
    // not saved here.
    shut_down = quit_requested();
  }
  if (shut_down) {
    shutdown_window();
    return;
  }
  if (state_free()) {
    Exclusive hold(*this);
    suspend_page();
  }
  if (state_.page) state_.page->hide();
}

void WindowCore::shutdown_window() {
  // Only the first call sees false and destroys the host window at the end. A call that arrives
  // during that work, for instance through on_close(), sees true and does not destroy it twice.
  const bool was_requested = quit_requested_.exchange(true);
  kill_window_timers();
  // teardown_done is separate from quit_requested_: if the first call finds the state held, a
  // later one can still do the full teardown.
  if (state_free() && !state_.teardown_done) {
    std::unique_ptr<TrayPort> tray;
    std::unique_ptr<PagePort> page;
    bool wts = false;
    {
      Exclusive hold(*this);
      // Must come before the page is moved out, because it asks the page for its rectangle.
      flush_window_bounds();
      state_.quitting = true;
      state_.teardown_done = true;
      state_.bridge.key_recording_owner = RecordingOwner::None;
      wts = std::exchange(state_.wts_registered, false);
      // Tray and page are moved to locals so they are hidden, closed and destroyed after the hold,
      // while handlers that run meanwhile see null pointers and return.
      tray = std::move(state_.tray);
      page = std::move(state_.page);
    }
    // The settings are saved: another instance may start. Before the icon
    // goes, which waits on the shell (two seconds under Wine without a
    // window manager), and before the worker's bounded end.
    if (services_.release_instance) services_.release_instance();
    tray.reset();  // the icon goes with it
    if (wts && services_.unregister_session_notifications) services_.unregister_session_notifications();
    // Hidden before the worker stops, so the window does not linger on screen during that wait;
    // closing it comes last.
    if (page) page->hide();
    stop_worker();
    if (page) page->close();
  } else {
    if (state_.page) state_.page->hide();
    stop_worker();
  }
  if (!was_requested) window_.destroy();
}

void WindowCore::on_end_session(bool ending) {
  if (ending) shutdown_window();
}

// --- routing -------------------------------------------------------------------

void WindowCore::on_app_message(unsigned message) {
  switch (message) {
    case kRefreshMessage:
      // When the state is held, nothing is taken from the worker, so its events stay there for a
      // later refresh.
      if (state_free()) {
        Exclusive hold(*this);
        drain_ui_events();
      }
      break;
    case kWakeMessage:
      if (!quit_requested() && !state_.quitting) bring_to_front();
      break;
    case kShutdownMessage:
      shutdown_window();
      break;
    case kUpdateMessage:
      if (state_free()) {
        Exclusive hold(*this);
        drain_update_results();
      }
      break;
    case kTrayMessage:
      handle_tray_message();
      break;
    case kDevPreviewStepMessage:
      // Only an exclusive hold turns this away; delivering changes no state, so it may run beside
      // other shared holds.
      if (state_.dev_preview && borrow_ >= 0) {
        Shared hold(*this);
        deliver({std::string(kDevPreviewNextEvent), PageValue::object()});
      }
      break;
    case kDriverStatusMessage:
      if (state_free()) {
        Exclusive hold(*this);
        on_driver_status();
      }
      break;
    default:
      break;
  }
}

void WindowCore::on_timer(unsigned id) {
  switch (id) {
    case timer_id::kTelemetry: {
      if (!state_free()) return;
      Exclusive hold(*this);
      // The page may have been hidden, or telemetry turned off, after this tick was queued.
      if (state_.bridge.telemetry_active && !state_.hidden) {
        if (auto t = read_worker_telemetry()) state_.bridge.telemetry = *t;
        deliver({"telemetryTick", telemetry_object(state_.bridge)});
      }
      return;
    }
    case timer_id::kReveal:
      reveal_window();
      return;
    case timer_id::kUpdateCheck: {
      if (!state_free()) return;
      Exclusive hold(*this);
      if (state_.dev_preview || !state_.bridge.settings.automatically_checks) {
        window_.kill_timer(timer_id::kUpdateCheck);
        return;
      }
      // The first check comes 5 s after the start; from here on the interval is 86400000 ms, which
      // is 24 hours.
      window_.set_timer(timer_id::kUpdateCheck, 86400000ms);
      const auto s = state_.bridge.update.status;
      // A check under way or an update already found is left alone; the next try is then a day
      // later.
      if (state_.bridge.update.can_check_for_updates && s != UpdateStatus::Checking && s != UpdateStatus::Available &&
          s != UpdateStatus::Downloading && s != UpdateStatus::ReadyToInstall) {
        begin_update_check(true);
      }
      return;
    }
    case timer_id::kBoundsSave:
      if (state_free()) {
        Exclusive hold(*this);
        flush_window_bounds();
      }
      return;
    case timer_id::kPageRetry:
      // Touches no state but the flag: a relaunch is never lost to a hold,
      // or the page would wait for it for good.
      window_.kill_timer(timer_id::kPageRetry);
      state_.relaunch_pending = false;
      if (state_.quitting || quit_requested() || !state_.page) return;
      state_.page->relaunch();
      return;
    case timer_id::kDelayedSnapshot: {
      window_.kill_timer(timer_id::kDelayedSnapshot);
      if (!state_free()) return;
      Exclusive hold(*this);
      // A hidden page gets its snapshot from resume_page() instead.
      if (state_.hidden) {
        state_.snapshot_pending = true;
      } else {
        state_.snapshot_pending = false;
        deliver(snapshot_event(state_.bridge));
      }
      return;
    }
    default:
      return;
  }
}

// Takes no hold, because send_command() needs only the worker's mutex; a suspend therefore gets
// through even while the state is held.
void WindowCore::on_power(unsigned event) {
  if (event == 4) {
    log_.info("[window] PBT_APMSUSPEND received; suspending active session and standby");
    // Windows can report one wake with both 7 and 18, so Resume may be sent twice in a row.
    send_command(worker_command::Suspend{});
  } else if (event == 7 || event == 18) {
    log_.info("[window] PBT_APMRESUME ({}) received; resuming usbmuxd Listen and standby", event);
    send_command(worker_command::Resume{});
  }
}

// Like on_power(), needs no hold, so a lock reaches the worker whatever the window is doing.
void WindowCore::on_session_change(unsigned code) {
  if (code == 7) {
    log_.info("[window] WTS_SESSION_LOCK received; pausing capture and releasing inputs");
    send_command(worker_command::SessionLocked{});
  } else if (code == 8) {
    log_.info("[window] WTS_SESSION_UNLOCK received; resuming capture and flushing pending releases");
    send_command(worker_command::SessionUnlocked{});
  }
}

void WindowCore::on_display_change() {
  if (!state_free()) return;
  Exclusive hold(*this);
  // Hidden and minimised windows are not moved now; bring_to_front() places them when they are
  // next opened from the tray.
  if (state_.page && state_.page->visible() && !state_.page->minimized() && !state_.page->maximized()) {
    reposition_window();
  }
  // Displays and driver status are refreshed before the snapshot is built, so the page gets the
  // new values.
  refresh_displays(state_.bridge);
  refresh_driver_status(state_.bridge);
  send_command(worker_command::DisplaysChanged{});
  deliver(snapshot_event(state_.bridge));
  refresh_tray_status();
}

void WindowCore::on_settings_change() {
  if (!state_free() || !services_.read_theme) return;
  Exclusive hold(*this);
  const std::uint32_t word = services_.read_theme();
  // The same notice comes for many unrelated settings; an unchanged theme word ends the work here.
  if (word == state_.theme_word) return;
  state_.theme_word = word;
  if (services_.apply_theme) services_.apply_theme(word);
  if (state_.page) state_.page->set_backdrop(word);
}

void WindowCore::on_dpi_changed(unsigned dpi) {
  if (!state_free()) return;
  Exclusive hold(*this);
  if (state_.tray) state_.tray->reload_icon(dpi);
  track_window_bounds();
}

void WindowCore::on_activate(bool active) {
  // Losing focus ends a chord recording, so later keys are not taken for it. One assignment that
  // calls nothing needs no hold, only the check.
  if (!active && state_free()) state_.bridge.key_recording_owner = RecordingOwner::None;
}

void WindowCore::on_page_minimized() {
  if (!state_free()) return;
  Exclusive hold(*this);
  suspend_page();
}

void WindowCore::on_page_restored() {
  if (!state_free() || !state_.page) return;
  Exclusive hold(*this);
  const bool maximized = state_.page->maximized();
  if (state_.hidden && state_.page->visible()) resume_page();
  if (!maximized) track_window_bounds();
  // last_maximized is empty until the page has reported ready, and the answer to ready carries the
  // state, so nothing is sent before that. Restoring from minimised with the same state sends
  // nothing either: false to true does, true to true does not.
  if (state_.last_maximized && *state_.last_maximized != maximized) {
    state_.last_maximized = maximized;
    deliver(window_state_event(maximized));
  }
}

void WindowCore::on_page_moved() {
  if (!state_free()) return;
  Exclusive hold(*this);
  track_window_bounds();
}

void WindowCore::on_page_move_ended() {
  if (!state_free()) return;
  Exclusive hold(*this);
  flush_window_bounds();
}

// --- the page ------------------------------------------------------------------

void WindowCore::on_page_message(std::string_view text) {
  auto message = parse_page_message(text);
  if (!message) return;
  if (message->action == kPageKeyDownAction) {
    // The page's window is a browser's, with no accelerator hook: the page
    // forwards key presses while it records a chord.
    if (auto key = page_key_down(message->payload)) on_page_key(key->first, key->second);
    return;
  }
  // Turned away, not queued: dispatching inside another hold would change the state under the code
  // that took it. Key presses are handled above since they need only a shared hold.
  if (!state_free()) {
    log_.warn("[webview2] skipping WebMessageReceived('{}') while WindowState is borrowed", message->action);
    return;
  }
  // Declared outside the hold so the steps that open or close windows can run after it.
  ActionOutcome outcome;
  std::optional<std::string> install_url;
  {
    Exclusive hold(*this);
    if (message->action == "devPreviewReport" && state_.dev_preview) {
      if (state_.dev_preview_report && services_.write_report) {
        services_.write_report(*state_.dev_preview_report, write_page_value(message->payload, json::Style::Pretty));
      }
      return;
    }
    outcome = bridge_dispatch(state_.bridge, message->action, message->payload);
    if (outcome.session_request) send_session_request(*outcome.session_request);
    std::optional<PageEvent> revert;
    if (outcome.launch_at_login && !state_.dev_preview && services_.login_start) {
      if (auto r = services_.login_start(*outcome.launch_at_login); !r) {
        log_.warn("failed to update Launch at Login registry entry: {}", r.error());
        // The setting is undone now but its event goes out after the dispatch's own events, so the
        // page ends up showing the value that really applies.
        revert = revert_launch_at_login(state_.bridge, *outcome.launch_at_login);
      }
    }
    if (outcome.page_ready) {
      // A page that got this far ends the run of failures: the next relaunch starts again at 500
      // ms.
      state_.relaunch_attempts = 0;
      const bool maximized = state_.page && state_.page->maximized();
      state_.last_maximized = maximized;
      if (state_.page && !state_.page->has_own_frame()) deliver(custom_titlebar_event(maximized));
      deliver(window_state_event(maximized));
    }
    for (const auto& e : outcome.events) deliver(e);
    if (revert) deliver(*revert);
    // After the answer to ready, so the script finds the page rendered.
    if (outcome.page_ready && state_.dev_preview && state_.dev_preview_script) {
      deliver({std::string(kDevPreviewScriptEvent), PageValue::object()});
    }
    refresh_tray_status();
    if (outcome.telemetry) {
      // For a hidden page the timer is not started; resume_page() does that, going by
      // telemetry_active.
      if (*outcome.telemetry && !state_.hidden) {
        window_.set_timer(timer_id::kTelemetry, 250ms);
      } else {
        window_.kill_timer(timer_id::kTelemetry);
      }
    }
    if (outcome.update_command) {
      std::visit(
          [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, update_command::CheckNow>) {
              begin_update_check(false);
            } else if constexpr (std::is_same_v<C, update_command::Install>) {
              install_url = c.download_url;
            } else if (!state_.dev_preview) {
              // Turning checks on with an earlier check on record waits a day; with none, the
              // first follows in 5 s.
              if (c.enabled) {
                window_.set_timer(timer_id::kUpdateCheck,
                                  state_.bridge.update.last_checked_at ? 86400000ms : 5000ms);
              } else {
                window_.kill_timer(timer_id::kUpdateCheck);
              }
            }
          },
          *outcome.update_command);
    }
  }
  // These call out to windows that may send messages back; the state is free.
  if (outcome.reveal) reveal_window();
  if (outcome.window_command) {
    // Sent through on_close() and not to the page's window, so the page's own close button also
    // saves the bounds and hides to the tray.
    if (*outcome.window_command == WindowCommand{WindowControlCommand::Close}) {
      on_close();
    } else if (state_.page) {
      state_.page->control(*outcome.window_command);
    }
  }
  if (install_url && services_.launch_installer) services_.launch_installer(*install_url);
  if (outcome.pick_application && services_.pick_application) {
    // Runs without a hold, and messages may be handled before it returns, so borrow_ is checked
    // again before the answer is delivered.
    auto picked = services_.pick_application();
    if (auto e = picked_app_event(*outcome.pick_application, picked); e && borrow_ >= 0) {
      Shared hold(*this);
      deliver(*e);
    }
  }
}

// Returns true only when the chord was delivered. Keys without an Apple key code are left alone,
// and the recording goes on.
bool WindowCore::on_page_key(std::uint16_t virtual_key, std::uint32_t modifiers) {
  if (borrow_ < 0 || state_.bridge.key_recording_owner == RecordingOwner::None) return false;
  const auto code = apple_key_code(virtual_key);
  if (!code) return false;
  auto event = recorded_chord_event(state_.bridge, *code, modifiers);
  if (!event) return false;
  Shared hold(*this);
  deliver(std::move(*event));
  return true;
}

std::optional<std::pair<std::uint16_t, std::uint32_t>> page_key_down(const PageValue& payload) {
  const auto* code = payload.find("keyCode");
  const auto vk = code ? code->as_unsigned() : std::nullopt;
  // 65535 is accepted and 65536 refused; without this check the cast below would turn 65536 into
  // key 0.
  if (!vk || *vk > 0xFFFF) return std::nullopt;
  auto flag = [&](const char* name) {
    const auto* v = payload.find(name);
    const auto b = v ? v->as_bool() : std::nullopt;
    // A modifier that is missing or not a boolean counts as not pressed; only a bad keyCode
    // rejects the whole message.
    return b.value_or(false);
  };
  return std::pair{static_cast<std::uint16_t>(*vk),
                   modifier_mask_of(flag("ctrlKey"), flag("shiftKey"), flag("altKey"), flag("metaKey"))};
}

// --- tray ----------------------------------------------------------------------

void WindowCore::handle_tray_message() {
  if (borrow_ < 0 || !state_.tray) return;
  std::vector<TrayAction> actions;
  {
    Shared hold(*this);
    // The batch is copied out and the hold dropped before acting on it, since the actions take
    // exclusive holds of their own.
    actions = state_.tray->drain();
  }
  for (const auto& a : actions) {
    switch (a.kind) {
      case TrayAction::Kind::OpenWindow:
        bring_to_front();
        break;
      case TrayAction::Kind::ToggleSession: {
        if (!state_free()) break;
        Exclusive hold(*this);
        auto& b = state_.bridge;
        std::string_view action;
        // A starting session can be stopped too. Any other phase than IpadReady, or a missing
        // driver, leaves the action empty, and the page is only sent the current status.
        if (b.session_phase == SessionPhase::Starting || b.session_phase == SessionPhase::Streaming) {
          action = "stopSession";
        } else if (b.session_phase == SessionPhase::IpadReady &&
                   !driver_missing(b)) {
          action = "startSession";
        }
        if (action.empty()) {
          deliver(status_event(b));
        } else {
          // Takes the same route as the page's own request, so both follow the same rules.
          auto outcome = bridge_dispatch(b, action, PageValue::object());
          if (outcome.session_request) send_session_request(*outcome.session_request);
          for (const auto& e : outcome.events) deliver(e);
        }
        refresh_tray_status();
        break;
      }
      case TrayAction::Kind::OpenPane: {
        // Comes before the hold because it takes its own, and before the event so the page is
        // active when told to change panes.
        bring_to_front();
        if (!state_free()) break;
        Exclusive hold(*this);
        state_.bridge.key_recording_owner = RecordingOwner::None;
        PageValue pane = PageValue::object();
        pane.set("pane", a.pane);
        deliver({"navigatePane", std::move(pane)});
        break;
      }
      case TrayAction::Kind::Quit:
        if (!state_free()) return;
        // Set at once, so that a wake message or page relaunch arriving before the shutdown
        // message does nothing.
        state_.quitting = true;
        kill_window_timers();
        // Posted, not called: shutdown_window() destroys the tray whose message is still being
        // handled here.
        window_.post(kShutdownMessage);
        return;  // the rest of the batch is dropped
    }
  }
}

}  // namespace slatewing::host
