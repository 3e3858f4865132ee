#include "host/session/session.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "host/session/session_state.hpp"
#include "host/settings/settings.hpp"
#include "protocol/core.hpp"
#include "protocol/workspace_json.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using protocol::Viewport;

std::atomic<std::uint64_t> g_keyboard_serial{1};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::int32_t saturating_end(std::int32_t origin, std::uint32_t size) {
  const auto end = static_cast<std::int64_t>(origin) + size;
  return static_cast<std::int32_t>(std::min<std::int64_t>(end, std::numeric_limits<std::int32_t>::max()));
}

ScreenSize landscape(ScreenSize s) { return {std::max(s.width, s.height), std::min(s.width, s.height)}; }
ScreenSize portrait(ScreenSize s) { return {std::min(s.width, s.height), std::max(s.width, s.height)}; }

ScreenSize oriented(ScreenSize s, ExtendOrientation o) {
  switch (o) {
    case ExtendOrientation::Landscape: return landscape(s);
    case ExtendOrientation::Portrait: return portrait(s);
    case ExtendOrientation::Auto: break;
  }
  return s;
}

std::uint8_t max_refresh_of(const std::optional<std::string>& model) {
  return model && contains(*model, "iPad Pro") ? 120 : 60;
}

}  // namespace

// ---------------------------------------------------------------- sizing

TabletProfile model_display_profile(std::string_view model_name) {
  const auto name = utf8::trim(model_name);
  if (contains(name, "iPad Pro 13")) return {2752, 2064, 120};
  if (contains(name, "iPad Pro 12.9")) return {2732, 2048, 120};
  if (contains(name, "iPad Pro 11") && contains(name, "M4")) return {2420, 1668, 120};
  if (contains(name, "iPad Pro 11")) return {2388, 1668, 120};
  if (contains(name, "iPad Air 13")) return {2732, 2048, 60};
  if (contains(name, "iPad mini")) return {2266, 1488, 60};
  if (contains(name, "iPad Air")) return {2360, 1640, 60};
  if (contains(name, "iPad (")) return {2360, 1640, 60};
  return {2388, 1668, 60};
}

bool screen_size_counts(const std::optional<ScreenSize>& size) {
  return size && size->width >= 2 && size->width <= 16384 && size->height >= 2 && size->height <= 16384;
}

ScreenSize tablet_size(const std::optional<ScreenSize>& reported, const std::optional<std::string>& model_name) {
  if (screen_size_counts(reported)) return *reported;
  if (model_name && !utf8::trim(*model_name).empty()) {
    const auto p = model_display_profile(*model_name);
    return {p.width, p.height};
  }
  return {2266, 1488};
}

ScreenSize wanted_extend_size(const HostSettings& settings, const std::optional<ScreenSize>& reported,
                              const std::optional<std::string>& model_name) {
  ScreenSize base;
  if (screen_size_counts(reported)) {
    base = *reported;
  } else {
    const auto p = model_display_profile(model_name.value_or(""));
    base = {p.width, p.height};
  }
  return oriented(base, settings.extend_orientation);
}

ScreenSize session_video_size(const HostSettings& settings, const std::optional<ScreenSize>& reported,
                              const std::optional<std::string>& model_name) {
  if (settings.display_mode == DisplayMode::Extend) return wanted_extend_size(settings, reported, model_name);
  const auto size = tablet_size(reported, model_name);
  return settings.mirror_fit_mode == MirrorFitMode::Fit ? landscape(size) : size;
}

capture::DisplayInfo resolve_target_display(DisplayPort& displays, std::string_view id, bool prefer_virtual) {
  if (prefer_virtual) {
    if (auto d = displays.find_display()) return *d;
  }
  auto list = displays.enumerate_displays();
  if (!id.empty()) {
    for (auto& d : list)
      if (d.id == id) return d;
  }
  for (auto& d : list)
    if (d.is_primary) return d;
  if (!list.empty()) return list.front();
  capture::DisplayInfo fallback;
  fallback.id = "win-display-primary";
  fallback.name = "Display 1";
  fallback.gdi_name = "\\\\.\\DISPLAY1";
  fallback.width = 1920;
  fallback.height = 1080;
  fallback.dpi_x = fallback.dpi_y = 96;
  fallback.is_primary = true;
  fallback.scale = 1.0;
  return fallback;
}

protocol::MonitorRect monitor_rect(const capture::DisplayInfo& d) {
  return {double(d.x), double(d.y), double(d.width), double(d.height)};
}

MonitorArea monitor_area(const capture::DisplayInfo& d) {
  return {d.x, d.y, saturating_end(d.x, d.width), saturating_end(d.y, d.height)};
}

protocol::PressureCurve pressure_curve_of(const HostSettings& settings) {
  if (settings.pressure_preset == PressurePreset::Custom) {
    return protocol::build_pressure_curve(settings.custom_pressure_points);
  }
  const auto points = protocol::pressure_preset_points(static_cast<std::uint8_t>(settings.pressure_preset));
  return protocol::build_pressure_curve(points);
}

// ---------------------------------------------------------------- names

std::string strip_local_suffix(std::string_view text) {
  auto t = utf8::trim(text);
  constexpr std::string_view suffix = ".local";
  if (t.size() > suffix.size()) {
    auto tail = t.substr(t.size() - suffix.size());
    bool same = std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b;
    });
    if (same) t.remove_suffix(suffix.size());
  }
  return std::string(t);
}

std::optional<std::string> host_name(ComputerNamePort& names) {
  const auto dns = names.computer_name(ComputerNameFormat::DnsHostname);
  const auto netbios = names.computer_name(ComputerNameFormat::NetBios);
  std::optional<std::string> candidate, other;
  if (dns) candidate = protocol::normalize_host_name(strip_local_suffix(*dns));
  if (netbios) other = protocol::normalize_host_name(*netbios);
  const auto ascii_equal = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
             return low(x) == low(y);
           });
  };
  if (candidate && other) return ascii_equal(*candidate, *other) ? other : candidate;
  if (candidate) return candidate;
  if (other) return other;
  if (auto env = names.environment_computer_name()) return protocol::normalize_host_name(strip_local_suffix(*env));
  return std::nullopt;
}

// ---------------------------------------------------------------- shared state

namespace detail {

SessionShared::~SessionShared() {
  // A handle dropped without teardown: the thread was told to stop.
  if (capture_state.thread && capture_state.thread->thread.joinable()) {
    capture_state.thread->request_stop();
    if (capture_state.thread->thread.get_id() == std::this_thread::get_id()) {
      capture_state.thread->thread.detach();
    } else {
      capture_state.thread->thread.join();
    }
  }
}

void SessionShared::end(EndReason reason) {
  bool expected = false;
  if (!issue_reported.compare_exchange_strong(expected, true)) return;
  report(session_report::Ended{token, std::move(reason)});
}

EndReporter SessionShared::end_reporter() {
  // Weak, so the capture thread never keeps the session's state alive.
  return [weak = weak_from_this()](EndReason reason) {
    if (auto s = weak.lock()) s->end(std::move(reason));
  };
}

void SessionShared::release_keys(bool clear_resolver) {
  std::lock_guard lock(keyboard_mutex);
  if (!keyboard) return;
  keyboard->injector.release_held_keys();
  if (clear_resolver) keyboard->resolver.reset();
}

void SessionShared::release_pen(bool clear_guard) {
  std::lock_guard lock(pen_mutex);
  if (!pen) return;
  pen->release_contact();
  if (clear_guard) pen->clear_hover_guard();
  pen->destroy_device();
}

std::optional<SessionShared::ViewportChange> SessionShared::change_viewport(
    const std::function<std::optional<Viewport>(const SessionView&)>& next) {
  ViewportChange change;
  {
    std::lock_guard lock(view.mutex);
    auto& v = view.value;
    const auto viewport = next(v);
    if (!viewport) return std::nullopt;
    v.current_viewport = *viewport;
    const auto zoom = protocol::viewport_zoom(v.current_viewport);
    if (std::abs(zoom - v.zoom) >= 1e-4) {
      v.zoom = zoom;
      change.zoom_changed = zoom;
    }
    change.viewport = v.current_viewport;
    change.display_id = v.display.id;
  }
  {
    std::lock_guard lock(pen_mutex);
    if (pen) pen->set_viewport(change.viewport);
  }
  capture_slot.send(capture_command::SetViewport{change.viewport});
  return change;
}

void SessionShared::release_inputs() {
  pencil_active.store(false);
  release_keys(false);
  release_pen(true);
}

std::shared_ptr<Clock> SessionShared::clock() const {
  if (platform.make_clock) return platform.make_clock();
  return std::make_shared<SystemClock>();
}

CaptureThreadContext SessionShared::capture_context(CaptureThreadConfig config) {
  CaptureThreadContext ctx;
  ctx.config = std::move(config);
  ctx.pencil_active = std::shared_ptr<const std::atomic<bool>>(shared_from_this(), &pencil_active);
  ctx.link = link;
  ctx.telemetry = telemetry;
  ctx.end_reporter = end_reporter();
  ctx.factory = platform.capture;
  ctx.clock = clock();
  return ctx;
}

}  // namespace detail

async::Task<void> stop_capture_thread(SharedSession s) {
  if (auto sender = s->capture_slot.take()) {
    sender->send(capture_command::Stop{});
  }
  auto record = std::exchange(s->capture_state.thread, std::nullopt);
  if (!record) co_return;
  record->request_stop();
  auto thread = std::make_shared<std::thread>(std::move(record->thread));
  auto join = [thread] {
    if (thread->joinable()) thread->join();
  };
  co_await async::spawn_blocking(std::move(join));
}

async::Task<void> release_virtual_display(SharedSession s) {
  auto extend = std::exchange(s->capture_state.extend, std::nullopt);
  if (!extend) co_return;
  auto held = std::make_shared<std::optional<ExtendActivation>>(std::move(extend));
  auto release = [held] { held->reset(); };
  co_await async::spawn_blocking(std::move(release));
}

// ---------------------------------------------------------------- start

SessionHandle session_start_handler(const async::Executor& executor, const SessionPlatform& platform,
                                    SessionStart start) {
  auto s = std::make_shared<detail::SessionShared>();
  s->executor = executor;
  s->platform = platform;
  s->token = start.token;
  s->notify_window = std::move(start.notify_window);
  s->worker_events = std::move(start.worker_events);
  s->telemetry = start.telemetry ? start.telemetry : std::make_shared<SessionTelemetry>();

  // Counters start from zero for every session.
  auto& t = *s->telemetry;
  t.encoded_frame_count.store(0);
  t.dropped_video_frames.store(0);
  t.pen_packet_count.store(0);
  t.last_roll_deg.store(0);
  t.last_pressure.store(0);
  t.last_mapped_pressure.store(0);

  s->keyboard_instance = g_keyboard_serial.fetch_add(1);
  s->link = std::move(start.client);
  const HostSettings settings = start.settings;
  s->settings.value = settings;

  const bool extend_given = start.extend.has_value();
  const auto display = extend_given ? start.extend->display
                                    : resolve_target_display(*platform.displays, settings.selected_display_uuid, false);
  const auto model = start.model_name;
  const auto tablet = tablet_size(start.screen_size, model);
  const bool streams_extend = extend_given && settings.display_mode == DisplayMode::Extend;
  const Viewport viewport = streams_extend ? protocol::kFullViewport
                                           : protocol::aspect_fit(display.width, display.height, tablet.width,
                                                                  tablet.height,
                                                                  settings.mirror_fit_mode == MirrorFitMode::Fill);
  const auto max_refresh = max_refresh_of(model);
  const auto video = session_video_size(settings, start.screen_size, model);

  s->pen = std::make_unique<PenInjector>(*platform.pen, monitor_rect(display));
  s->pen->update_mapping(monitor_area(display), viewport);
  s->pen->set_pressure_curve(pressure_curve_of(settings));
  s->pen->set_smoothing(settings.stroke_smoothing);
  s->keyboard = std::make_unique<KeyboardState>(*platform.keys);

  auto& view = s->view.value;
  view.display = display;
  view.model_name = model;
  view.base_viewport = view.current_viewport = viewport;
  view.zoom = protocol::viewport_zoom(viewport);
  view.video_size = video;
  view.reported_size = start.screen_size;
  view.max_refresh = max_refresh;
  view.frame_rate = max_refresh;
  view.mode = streams_extend ? DisplayMode::Extend : DisplayMode::Mirror;
  view.fit = settings.mirror_fit_mode;
  view.quality = settings.quality_mode;

  auto app = platform.windows ? foreground_app(*platform.windows) : std::nullopt;
  s->foreground.value = app.value_or(general_app());

  auto [reconfigure_tx, reconfigure_rx] = async::unbounded_channel<std::uint8_t>();
  s->reconfigure = reconfigure_tx;

  // The video size, not the tablet size: the pipeline fits the picture into it.
  CaptureThreadConfig config{display.id,
                             viewport,
                             video.width,
                             video.height,
                             max_refresh,
                             settings.color_profile,
                             0,
                             settings.hide_cursor_while_drawing,
                             settings.quality_mode};
  s->capture_state.thread = spawn_capture_thread(s->capture_context(config), s->capture_slot);
  s->capture_state.extend = std::move(start.extend);

  {
    std::lock_guard lock(s->tasks_mutex);
    s->mode_switch_task = async::spawn(executor, session_mode_switch(s, std::move(reconfigure_rx)));
  }
  async::spawn(executor, session_announce_task(s, !streams_extend, display.id, viewport, s->foreground.value));
  {
    std::lock_guard lock(s->tasks_mutex);
    s->dispatch_task = async::spawn(executor, control_dispatch_task(s));
    s->periodic_task = async::spawn(executor, session_periodic_task(s));
  }
  return SessionHandle(std::move(s));
}

// ---------------------------------------------------------------- handle

SessionHandle::SessionHandle(std::shared_ptr<detail::SessionShared> shared) : shared_(std::move(shared)) {}

SessionHandle& SessionHandle::operator=(SessionHandle&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

SessionHandle::~SessionHandle() { release(); }

std::uint64_t SessionHandle::token() const noexcept { return shared_ ? shared_->token : 0; }

void SessionHandle::release() {
  auto s = std::move(shared_);
  if (!s) return;
  async::TaskHandle<void> tasks[3];
  {
    std::lock_guard lock(s->tasks_mutex);
    if (s->released) return;
    s->released = true;
    tasks[0] = s->mode_switch_task;
    tasks[1] = s->dispatch_task;
    tasks[2] = s->periodic_task;
  }
  s->issue_reported.store(true);
  s->session_ended.store(true);
  s->pencil_active.store(false);
  s->cancel->store(true);
  s->request(reconfigure::kEnding);
  s->capture_slot.send(capture_command::Stop{});
  for (auto& t : tasks) t.abort();
  s->release_keys(true);
  s->release_pen(true);
}

void SessionHandle::reset_move_and_zoom() {
  auto s = shared_;
  if (!s || s->settings.copy().display_mode != DisplayMode::Mirror) return;
  auto change = s->change_viewport([](const SessionView& v) { return std::optional(v.base_viewport); });
  if (change->zoom_changed) s->emit(session_event::MirrorZoom{*change->zoom_changed});
  async::spawn(s->executor, viewport_update_task(s, std::move(change->display_id), change->viewport));
}

void SessionHandle::apply_settings_update(HostSettings next) {
  auto s = shared_;
  if (!s) return;
  HostSettings old;
  {
    std::lock_guard lock(s->settings.mutex);
    old = std::exchange(s->settings.value, next);
  }
  ScreenSize old_size, new_size, current_size;
  bool mode_differs = false;
  {
    std::lock_guard lock(s->view.mutex);
    const auto& v = s->view.value;
    old_size = session_video_size(old, v.reported_size, v.model_name);
    new_size = session_video_size(next, v.reported_size, v.model_name);
    if (next.display_mode == DisplayMode::Extend) {
      const auto wanted = wanted_extend_size(next, v.reported_size, v.model_name);
      const auto target = target_mode({wanted.width, wanted.height, 60});
      mode_differs = !display_matches_mode(v.display, {wanted.width, wanted.height, 60}, target);
    }
    current_size = v.video_size;
  }
  if (next.color_profile != old.color_profile) s->capture_slot.send(capture_command::SetColorProfile{next.color_profile});
  if (next.hide_cursor_while_drawing != old.hide_cursor_while_drawing)
    s->capture_slot.send(capture_command::SetHideCursor{next.hide_cursor_while_drawing});
  if (next.pencil_shortcuts != old.pencil_shortcuts) {
    std::lock_guard lock(s->keyboard_mutex);
    if (s->keyboard) s->keyboard->resolver.reset();
  }
  {
    std::lock_guard lock(s->pen_mutex);
    if (s->pen) {
      s->pen->set_pressure_curve(pressure_curve_of(next));
      s->pen->set_smoothing(next.stroke_smoothing);
    }
  }
  const bool sizes_equal = old_size == new_size && new_size == current_size;
  bool nothing = false;
  if (next.display_mode == DisplayMode::Extend) {
    nothing = next.extend_orientation == old.extend_orientation && old.display_mode == DisplayMode::Extend &&
              next.quality_mode == old.quality_mode && !mode_differs && sizes_equal;
  } else {
    nothing = next.mirror_fit_mode == old.mirror_fit_mode &&
              next.selected_display_uuid == old.selected_display_uuid && old.display_mode == DisplayMode::Mirror &&
              next.quality_mode == old.quality_mode && sizes_equal;
  }
  auto app = s->foreground.copy();
  std::optional<std::uint8_t> request;
  if (!nothing) request = reconfigure::kSettings;
  async::spawn(s->executor, settings_update_task(s, std::move(next), std::move(app), request));
}

void SessionHandle::displays_changed() {
  auto s = shared_;
  if (!s) return;
  s->pencil_active.store(false);
  s->release_keys(false);
  DisplayMode mode;
  {
    std::lock_guard lock(s->view.mutex);
    mode = s->view.value.mode;
  }
  if (mode == DisplayMode::Mirror) {
    const auto selected = s->settings.copy().selected_display_uuid;
    const auto display = resolve_target_display(*s->platform.displays, selected, false);
    {
      std::lock_guard lock(s->pen_mutex);
      if (s->pen) {
        s->pen->release_contact();
        s->pen->destroy_device();
        s->pen->update_mapping(monitor_area(display), s->pen->viewport());
      }
    }
    s->request(reconfigure::kTarget);
    s->capture_slot.send(capture_command::RequestKeyframe{});
    return;
  }
  const auto found = s->platform.displays->find_display();
  bool changed = false;
  if (found) {
    std::lock_guard lock(s->view.mutex);
    auto& d = s->view.value.display;
    const auto& n = *found;
    changed = d.x != n.x || d.y != n.y || d.width != n.width || d.height != n.height || d.dpi_x != n.dpi_x ||
              d.dpi_y != n.dpi_y || d.is_primary != n.is_primary || d.is_own_virtual != n.is_own_virtual ||
              d.gdi_name != n.gdi_name || d.id != n.id;
    if (changed) d = n;
  }
  {
    std::lock_guard lock(s->pen_mutex);
    if (s->pen) {
      s->pen->release_contact();
      s->pen->destroy_device();
      if (found) s->pen->update_mapping(monitor_area(*found), s->pen->viewport());
    }
  }
  if (changed) {
    s->request(reconfigure::kGeometry);
  } else {
    s->capture_slot.send(capture_command::RequestKeyframe{});
  }
}

void SessionHandle::session_locked() {
  auto s = shared_;
  if (!s) return;
  s->capture_slot.send(capture_command::Pause{});
  s->release_inputs();
}

void SessionHandle::session_unlocked() {
  auto s = shared_;
  if (!s) return;
  s->release_inputs();
  s->capture_slot.send(capture_command::Resume{});
  s->capture_slot.send(capture_command::RequestKeyframe{});
}

// ---------------------------------------------------------------- teardown

async::Task<void> teardown_session(SessionHandle session, bool notify_tablet) {
  auto s = session.shared();
  if (!s) co_return;
  s->issue_reported.store(true);
  s->session_ended.store(true);
  s->pencil_active.store(false);
  s->cancel->store(true);
  s->request(reconfigure::kEnding);
  if (notify_tablet) {
    protocol::ControlMessage goodbye = protocol::Goodbye{};
    auto send = s->link->send_control(std::move(goodbye));
    co_await async::with_timeout(s->platform.timings.goodbye_limit, std::move(send));
  }
  s->capture_slot.send(capture_command::Stop{});
  async::TaskHandle<void> mode_switch, dispatch, periodic;
  {
    std::lock_guard lock(s->tasks_mutex);
    dispatch = s->dispatch_task;
    periodic = s->periodic_task;
    mode_switch = s->mode_switch_task;
  }
  // Not waited for: they unwind at their next wait, and a message one of
  // them still has in hand finds the session ended and injects nothing.
  dispatch.abort();
  periodic.abort();
  auto joined = co_await mode_switch.join_for(s->platform.timings.mode_switch_join);
  if (!joined && joined.error() == async::JoinError::TimedOut) mode_switch.abort();
  s->release_keys(true);
  s->release_pen(true);
  s->link->shutdown();
  {
    auto guard = co_await s->capture_state_lock.lock();
    co_await stop_capture_thread(s);
    co_await release_virtual_display(s);
  }
  session.release();
}

}  // namespace slatewing::host
