// The control dispatch: every message the tablet sends during a session,
// the liveness watchdog, and the input clean-up when the link ends.

#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/duration.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "host/session/session_log.hpp"
#include "host/session/session_state.hpp"
#include "host/settings/settings.hpp"
#include "protocol/tablet_models.hpp"
#include "protocol/workspace_json.hpp"

namespace slatewing::host {
namespace {

using protocol::Viewport;

// NaN and infinity must be ruled out before clamping: std::clamp hands a NaN straight back, so it
// would reach the capture rectangle.
bool finite(const Viewport& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.width) && std::isfinite(v.height);
}

// A side counts only if it is larger than 1e-9 and larger than the rounding step of a double at
// that origin; otherwise origin plus side could equal the origin. The relative term takes over
// only for origins beyond about 4.5 million. Zero and negative sides fail as well.
bool sized(const Viewport& v) {
  constexpr double eps = 2.220446049250313e-16;
  return v.width > std::max(1e-9, std::abs(v.x) * eps) && v.height > std::max(1e-9, std::abs(v.y) * eps);
}

// The tablet asks for a rectangle; its larger side sets the zoom (at most 4x).
Viewport viewport_from_request(const Viewport& requested, const Viewport& full) {
  // Any unusable rectangle falls back to the whole base view instead of being repaired.
  if (!finite(requested) || !finite(full) || !sized(requested) || !sized(full)) return full;
  // One factor scales both sides, so the result keeps the proportions of `full` whatever shape was
  // asked for. A request of 0.5 by 0.3 gives 0.5; 0.1 by 0.1 is raised to 0.25, the 4x limit;
  // anything above 1 becomes 1.
  const double scale = std::clamp(std::max(requested.width, requested.height), 0.25, 1.0);
  return protocol::normalize_viewport({requested.x, requested.y, full.width * scale, full.height * scale}, 1e-9);
}

Viewport to_viewport(const protocol::WireRect& r) { return {r.x, r.y, r.width, r.height}; }

enum class EventKind { Message, QueueEnded, Closed, Watchdog };

// What one wait produced. `message` is filled only for EventKind::Message, and run() dereferences
// it without a check on that ground.
struct ControlEvent {
  EventKind kind = EventKind::Closed;
  std::optional<protocol::ControlMessage> message;
};

// Handles one control message at a time: run() waits, handles, and waits again, so the handlers
// never overlap each other. Other tasks do share the session state, which is why the handlers take
// its locks.
class Dispatch {
 public:
  // The period is read through s_ because `s` has already been moved from. This relies on s_ being
  // declared before period_, since members are initialised in declaration order.
  explicit Dispatch(SharedSession s) : s_(std::move(s)), period_(s_->platform.timings.watchdog) {}

  async::Task<void> run() {
    for (;;) {
      auto ev = co_await wait_control_event();
      if (ev.kind == EventKind::Closed) {
        // Whatever is still queued only tells whether the tablet said goodbye.
        while (auto m = co_await s_->link->try_recv()) {
          if (std::holds_alternative<protocol::Goodbye>(*m)) goodbye_ = true;
        }
        break;
      }
      // The queue ended without a Goodbye being handled, so the session will be reported as
      // disconnected.
      if (ev.kind == EventKind::QueueEnded) break;
      if (ev.kind == EventKind::Watchdog) {
        session_log().warn("[session] peer Ping/liveness watchdog expired after {}; closing half-open USB session",
                      base::format_duration(period_));
        break;
      }
      // Once the peer has shown itself alive, every message pushes the deadline back, not just
      // Ping. This happens before handling, so time spent in a slow handler counts against the
      // period. The message that first proves liveness is armed by peer_alive() instead.
      if (peer_alive_) arm_watchdog();
      if (co_await handle(std::move(*ev.message))) break;
    }
    // All the breaks above lead here, so goodbye_ has its final value by now.
    end_clean_up();
  }

 private:
  async::Task<ControlEvent> wait_control_event() {
    using namespace asio::experimental::awaitable_operators;
    auto link = s_->link;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame. It
    // therefore has to stay a named local until the awaits below are over.
    auto recv = [link]() -> async::Task<std::optional<protocol::ControlMessage>> { co_return co_await link->recv(); };
    // Without a deadline there are only two things to wait for. A peer that has not yet shown
    // itself alive is never timed out here.
    if (!watchdog_) {
      auto r = co_await (recv() || link->closed());
      if (r.index() == 0) {
        auto& m = std::get<0>(r);
        // An empty result from recv() means the queue has ended, which is different from an empty
        // message.
        if (!m) co_return ControlEvent{EventKind::QueueEnded, {}};
        co_return ControlEvent{EventKind::Message, std::move(m)};
      }
      co_return ControlEvent{EventKind::Closed, {}};
    }
    // The deadline loses to nearly every message: its cancellation ends
    // quietly instead of throwing.
    auto r = co_await (recv() || link->closed() || async::sleep_until_or_cancelled(*watchdog_));
    if (r.index() == 0) {
      auto& m = std::get<0>(r);
      if (!m) co_return ControlEvent{EventKind::QueueEnded, {}};
      co_return ControlEvent{EventKind::Message, std::move(m)};
    }
    if (r.index() == 1) co_return ControlEvent{EventKind::Closed, {}};
    // Only an abort of the whole wait cancels the deadline without a winner.
    if (!std::get<2>(r)) throw boost::system::system_error(asio::error::operation_aborted);
    co_return ControlEvent{EventKind::Watchdog, {}};
  }

  // Under the keyboard lock: as for the pen, nothing after the session ended.
  bool keys_usable() const { return s_->keyboard && !s_->session_ended.load(); }

  void arm_watchdog() { watchdog_ = async::clock_of(s_->executor).now() + period_; }

  // The peer showed it is alive: the watchdog starts and the video counts as started.
  void peer_alive() {
    // Only the first call has an effect, so VideoStarted is reported once per session. Later
    // deadlines are set by run().
    if (peer_alive_) return;
    peer_alive_ = true;
    arm_watchdog();
    s_->report(session_report::VideoStarted{s_->token});
  }

  // True when the session ends.
  async::Task<bool> handle(protocol::ControlMessage message) {
    using namespace protocol;
    // Ends the loop at once; messages queued behind the Goodbye are not handled.
    if (std::holds_alternative<Goodbye>(message)) {
      goodbye_ = true;
      co_return true;
    }
    if (auto* m = std::get_if<Identity>(&message)) {
      on_identity(*m);
    } else if (std::holds_alternative<KeyframeRequest>(message)) {
      s_->capture_slot.send(capture_command::RequestKeyframe{});
    } else if (auto* m = std::get_if<PencilEvent>(&message)) {
      on_pencil(*m);
    } else if (auto* m = std::get_if<PencilAction>(&message)) {
      on_pencil_action(*m);
    } else if (auto* m = std::get_if<ViewportCommand>(&message)) {
      co_await on_viewport(*m);
    } else if (auto* m = std::get_if<DisplaySettings>(&message)) {
      co_await on_display_settings(*m);
    } else if (auto* m = std::get_if<WorkspaceConfigMessage>(&message)) {
      on_workspace(*m);
    } else if (auto* m = std::get_if<KeyEvent>(&message)) {
      // The lock covers both the check and the injection, so the keyboard cannot be taken away
      // between them by code holding the same lock. The text and gesture branches follow the same
      // pattern.
      std::lock_guard lock(s_->keyboard_mutex);
      if (keys_usable()) s_->keyboard->injector.inject_key(*m);
    } else if (auto* m = std::get_if<TextInput>(&message)) {
      std::lock_guard lock(s_->keyboard_mutex);
      if (keys_usable()) s_->keyboard->injector.inject_text(m->text);
    } else if (auto* m = std::get_if<Gesture>(&message)) {
      std::lock_guard lock(s_->keyboard_mutex);
      if (keys_usable()) s_->keyboard->injector.inject_gesture(*m);
    } else if (std::holds_alternative<Ping>(message)) {
      peer_alive();
    }
    // Message types without a branch above are ignored and the session goes on.
    co_return false;
  }

  void on_identity(const protocol::Identity& m) {
    const auto product = utf8::trim(m.name);
    // A blank name drops the whole message, including any screen size it carries.
    if (product.empty()) return;
    // Only an identity without a size counts as a sign of life; with a size, the watchdog stays
    // unarmed until a Ping or another such identity arrives.
    if (!m.size) peer_alive();
    const std::string model(protocol::ipad_model_name(product).value_or("iPad"));
    // The rate follows the resolved model name, so a product that is not recognised becomes "iPad"
    // and gets 60.
    const std::uint32_t rate = model.find("iPad Pro") != std::string::npos ? 120 : 60;
    s_->capture_slot.send(capture_command::SetFrameRate{rate});
    s_->emit(session_event::DeviceModel{model});
    std::optional<ScreenSize> size;
    if (m.size) size = ScreenSize{m.size->width, m.size->height};
    const bool valid = screen_size_counts(size);
    s_->report(session_report::Identity{s_->token, model, valid ? size : std::nullopt});
    // Copied before the view lock is taken, so the two locks are not nested and both sizes below
    // are computed from the same settings.
    const auto settings = s_->settings.copy();
    ScreenSize before, after;
    {
      std::lock_guard lock(s_->view.mutex);
      auto& v = s_->view.value;
      before = session_video_size(settings, v.reported_size, v.model_name);
      v.model_name = model;
      v.frame_rate = rate;
      // An unusable size leaves the last good one in place rather than clearing it.
      if (valid) v.reported_size = size;
      after = session_video_size(settings, v.reported_size, v.model_name);
    }
    // The target is rebuilt only if the resulting video size differs. A change of frame rate alone
    // is already covered by the capture command sent above.
    if (before != after) s_->request(reconfigure::kTarget);
  }

  void on_pencil(const protocol::PencilEvent& m) {
    // Set ahead of the lock and the pen check, so it follows the tablet's events even when no pen
    // is present.
    s_->pencil_active.store(protocol::marks_pencil_active(m.event_type));
    std::lock_guard lock(s_->pen_mutex);
    // A teardown that aborted this task has released the pen, or will once it has the lock.
    if (!s_->pen || s_->session_ended.load()) return;
    const auto r = s_->pen->handle_sample(m);
    auto& t = *s_->telemetry;
    t.pen_packet_count.fetch_add(1);
    t.last_roll_deg.store(r.roll_degrees);
    t.last_pressure.store(r.pressure);
    t.last_mapped_pressure.store(r.mapped_pressure);
  }

  void on_pencil_action(const protocol::PencilAction& m) {
    if (s_->platform.windows) {
      // If no foreground app is found, the one remembered from an earlier action stays in use.
      if (auto app = foreground_app(*s_->platform.windows)) {
        std::lock_guard lock(s_->action_app.mutex);
        s_->action_app.value = std::move(app);
      }
    }
    protocol::PencilShortcuts shortcuts;
    std::vector<protocol::ShortcutProfile> profiles;
    {
      // Both values are copied under one lock so they belong to the same state of the settings,
      // and the lock is gone before the keyboard lock is taken.
      std::lock_guard lock(s_->settings.mutex);
      shortcuts = s_->settings.value.pencil_shortcuts;
      profiles = s_->settings.value.workspace_config.profiles;
    }
    const auto app = s_->action_app.copy().value_or(general_app());
    std::lock_guard lock(s_->keyboard_mutex);
    if (!keys_usable()) return;
    // The resolver is part of the keyboard object, so this call needs the keyboard lock too. A pid
    // of 0 is passed on as no process.
    const auto chord = protocol::resolve_pencil_gesture(
        s_->keyboard->resolver, static_cast<std::uint8_t>(m.action), static_cast<std::uint8_t>(m.phase), shortcuts,
        app_key(app), app.pid != 0 ? std::optional<std::uint32_t>(app.pid) : std::nullopt, s_->keyboard_instance,
        profiles);
    if (chord) s_->keyboard->injector.inject_key({chord->key_code, chord->modifiers, 0});
  }

  async::Task<void> on_viewport(const protocol::ViewportCommand& m) {
    if (s_->settings.copy().display_mode == DisplayMode::Extend) co_return;
    const bool reset = m.command == protocol::ViewportCommandKind::Reset;
    // Returning nullopt leaves the view alone. An empty display id fits whichever display is
    // current; any other must equal it. With a base of {0, 0, 1, 1}, a request of {0.25, 0.25,
    // 0.5, 0.3} goes into normalisation as {0.25, 0.25, 0.5, 0.5}.
    auto change = s_->change_viewport([&](const SessionView& v) -> std::optional<Viewport> {
      if (!m.display_id.empty() && m.display_id != v.display.id) return std::nullopt;
      return reset ? v.base_viewport : viewport_from_request(to_viewport(m.viewport), v.base_viewport);
    });
    if (!change) co_return;
    // Only a reset is answered, because the tablet did not itself supply the viewport that
    // results.
    if (reset) {
      protocol::ControlMessage reply = viewport_reply(change->display_id, change->viewport);
      co_await s_->link->send_control(std::move(reply));
    }
    if (change->zoom_changed) s_->emit(session_event::MirrorZoom{*change->zoom_changed});
  }

  // Taken by value because the line preview fields are overwritten with their clamped values
  // before the message is passed on.
  async::Task<void> on_display_settings(protocol::DisplaySettings m) {
    // A message that carries mirror_fill is treated as a fit change only; its line preview fields
    // are not read.
    if (m.mirror_fill) {
      std::optional<HostSettings> copy;
      {
        std::lock_guard lock(s_->settings.mutex);
        auto& st = s_->settings.value;
        const auto fit = *m.mirror_fill ? MirrorFitMode::Fill : MirrorFitMode::Fit;
        // An unchanged fit returns before any event, reply or reconfiguration, so repeating the
        // same message costs nothing.
        if (st.display_mode == DisplayMode::Extend || st.mirror_fit_mode == fit) co_return;
        st.mirror_fit_mode = fit;
        // The copy lets the mutex go before the co_await below, which must not suspend while
        // holding it.
        copy = st;
      }
      s_->emit(session_event::TabletPreference{m});
      s_->report(session_report::SettingsChanged{s_->token, *copy});
      protocol::ControlMessage message2 = display_settings_message(*copy);
      co_await s_->link->send_control(std::move(message2));
      s_->request(reconfigure::kSettings);
      co_return;
    }
    // NaN would survive std::clamp, so a width that is not finite becomes 2. Otherwise 0.4 becomes
    // 1 and 9 becomes 6; likewise a fade of 10 becomes 30 and 400 becomes 250.
    const float width = std::isfinite(m.line_preview_width_pt) ? std::clamp(m.line_preview_width_pt, 1.0f, 6.0f) : 2.0f;
    const std::uint16_t fade = std::clamp<std::uint16_t>(m.line_preview_fade_ms, 30, 250);
    HostSettings copy;
    {
      std::lock_guard lock(s_->settings.mutex);
      auto& st = s_->settings.value;
      st.line_preview_enabled = m.line_preview_enabled;
      st.line_preview_color = m.line_preview_color;
      st.line_preview_width_pt = width;
      st.line_preview_fade_ms = fade;
      copy = st;
    }
    m.line_preview_width_pt = width;
    m.line_preview_fade_ms = fade;
    s_->emit(session_event::TabletPreference{m});
    s_->report(session_report::SettingsChanged{s_->token, std::move(copy)});
  }

  void on_workspace(const protocol::WorkspaceConfigMessage& m) {
    std::optional<protocol::WorkspaceConfig> merged;
    {
      // Held across reading, merging and storing, so a settings change made elsewhere under this
      // lock cannot be lost in between.
      std::lock_guard lock(s_->settings.mutex);
      const std::string_view text(reinterpret_cast<const char*>(m.json.data()), m.json.size());
      merged = merge_tablet_workspace(text, s_->settings.value.workspace_config);
      if (merged) s_->settings.value.workspace_config = *merged;
    }
    if (merged) s_->emit(session_event::TabletWorkspace{std::move(*merged)});
  }

  void end_clean_up() {
    // Must come first: a handler that gets the pen or keyboard lock after this sees the flag and
    // does nothing, so no input can be pressed again once it has been released below.
    s_->session_ended.store(true);
    s_->request(reconfigure::kEnding);
    s_->capture_slot.send(capture_command::Stop{});
    s_->pencil_active.store(false);
    s_->release_keys(true);
    s_->release_pen(true);
    // Only a Goodbye, handled or found while draining, counts as a deliberate stop. A watchdog
    // expiry or a dropped link is a disconnect.
    if (goodbye_) {
      s_->end(end_reason::Stopped{});
    } else {
      s_->end(end_reason::Disconnected{});
    }
  }

  SharedSession s_;
  async::Duration period_;
  bool peer_alive_ = false;
  bool goodbye_ = false;
  // Empty until peer_alive() runs, and that emptiness is what selects the wait without a deadline.
  std::optional<slatewing::Clock::Instant> watchdog_;  // on the runtime's clock
};

}  // namespace

std::optional<protocol::WorkspaceConfig> merge_tablet_workspace(std::string_view json,
                                                                const protocol::WorkspaceConfig& current) {
  auto parsed = protocol::workspace_from_wire_json(json);
  // A configuration with no profiles is refused like unreadable JSON, so it cannot wipe the
  // profiles already stored.
  if (!parsed || parsed->profiles.empty()) return std::nullopt;
  auto merged = std::move(*parsed);
  merged.host_name.reset();
  // These six fields stay as the host has them, whatever the tablet sent. A new field that belongs
  // to the host must be added here, or the tablet's value replaces it.
  merged.pencil_double_tap = current.pencil_double_tap;
  merged.pencil_squeeze = current.pencil_squeeze;
  merged.sidebar_visibility = current.sidebar_visibility;
  merged.sidebar_dock_side = current.sidebar_dock_side;
  merged.show_performance_overlay = current.show_performance_overlay;
  merged.sidebar_button_style = current.sidebar_button_style;
  return merged;
}

// The Dispatch object lives in this coroutine's frame, so it outlasts every await inside run().
async::Task<void> control_dispatch_task(SharedSession s) {
  Dispatch d(std::move(s));
  co_await d.run();
}

}  // namespace slatewing::host
