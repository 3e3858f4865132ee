// What the session tells the tablet: the announcement at start, settings and
// viewport updates, the foreground application and the workspace.

#include "base/log.hpp"
#include "host/session/session_state.hpp"
#include "protocol/pencil_match.hpp"
#include "protocol/workspace_json.hpp"

namespace slatewing::host {

protocol::DisplaySettings display_settings_message(const HostSettings& s) {
  protocol::DisplaySettings m;
  m.display_mode = s.display_mode;
  m.quality_mode = s.quality_mode;
  m.color_profile = s.color_profile;
  m.line_preview_enabled = s.line_preview_enabled;
  m.line_preview_color = s.line_preview_color;
  m.line_preview_width_pt = static_cast<float>(s.line_preview_width_pt);
  m.line_preview_fade_ms = s.line_preview_fade_ms;
  m.hide_cursor_while_drawing = s.hide_cursor_while_drawing;
  m.mirror_fill = s.mirror_fit_mode == MirrorFitMode::Fill;
  return m;
}

protocol::ViewportCommand viewport_reply(const std::string& display_id, const protocol::Viewport& v) {
  return {protocol::ViewportCommandKind::Set, display_id,
          {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.width), static_cast<float>(v.height)}};
}

protocol::PencilAppContext app_key(const ForegroundApp& app) { return pencil_app_context(app); }

protocol::WorkspaceConfig build_tablet_workspace(ComputerNamePort& names, const HostSettings& settings,
                                                 const ForegroundApp& app) {
  auto name = host_name(names);
  auto ws = protocol::resolve_pencil_bindings(settings.workspace_config, settings.pencil_shortcuts, app_key(app));
  protocol::set_host_name(ws, name);
  return ws;
}

async::Task<bool> send_workspace_if_changed(SharedSession s, HostSettings settings, ForegroundApp app) {
  // One at a time per session, so the tablet and the cache end on the newest.
  auto serial = co_await s->workspace_send_lock.lock();
  auto ws = build_tablet_workspace(*s->platform.names, settings, app);
  {
    std::lock_guard lock(s->workspace_cache.mutex);
    if (s->workspace_cache.value && *s->workspace_cache.value == ws) co_return false;
  }
  auto json = protocol::encode_workspace_json(ws);
  bool sent = false;
  if (json) {
    protocol::ControlMessage message = protocol::WorkspaceUpdate{protocol::Bytes(json->begin(), json->end())};
    auto r = co_await s->link->send_control(std::move(message));
    sent = r.has_value();
  }
  {
    std::lock_guard lock(s->workspace_cache.mutex);
    if (sent) {
      s->workspace_cache.value = std::move(ws);
    } else {
      s->workspace_cache.value.reset();
    }
  }
  co_return sent;
}

async::Task<void> session_announce_task(SharedSession s, bool mirror, std::string display_id,
                                        protocol::Viewport viewport, ForegroundApp app) {
  const auto settings = s->settings.copy();
  protocol::ControlMessage message1 = protocol::StreamActive{true};
  co_await s->link->send_control(std::move(message1));
  protocol::ControlMessage message2 = display_settings_message(settings);
  co_await s->link->send_control(std::move(message2));
  if (mirror) {
    protocol::ControlMessage message3 = viewport_reply(display_id, viewport);
    co_await s->link->send_control(std::move(message3));
  }
  co_await send_workspace_if_changed(s, settings, app);
  protocol::ControlMessage message4 = protocol::ActiveAppChanged{app.bundle_id, app.display_name};
  co_await s->link->send_control(std::move(message4));
}

async::Task<void> settings_update_task(SharedSession s, HostSettings settings, ForegroundApp app,
                                       std::optional<std::uint8_t> request) {
  protocol::ControlMessage message5 = display_settings_message(settings);
  co_await s->link->send_control(std::move(message5));
  co_await send_workspace_if_changed(s, std::move(settings), std::move(app));
  if (request) s->request(*request);
}

async::Task<void> viewport_update_task(SharedSession s, std::string display_id, protocol::Viewport viewport) {
  protocol::ControlMessage message6 = viewport_reply(display_id, viewport);
  co_await s->link->send_control(std::move(message6));
}

async::Task<void> session_periodic_task(SharedSession s) {
  const async::Duration period = s->platform.timings.foreground_poll;
  auto& clock = async::clock_of(s->executor);
  auto next = clock.now() + period;
  std::optional<ForegroundApp> previous;
  bool seen = false, released = true;
  for (;;) {
    co_await async::sleep_until(next);
    // Missed ticks are skipped, not caught up.
    const auto now = clock.now();
    next += period;
    if (next <= now) next = now + period;

    auto app = s->platform.windows ? foreground_app(*s->platform.windows) : std::nullopt;
    if (!app) {
      if (seen && !released) {
        released = true;
        s->release_inputs();
      }
      continue;
    }
    seen = true;
    released = false;
    if (previous && *previous == *app) continue;

    {
      std::lock_guard lock(s->foreground.mutex);
      s->foreground.value = *app;
    }
    {
      std::lock_guard lock(s->keyboard_mutex);
      if (s->keyboard) {
        protocol::pencil_context_changed(s->keyboard->resolver, app_key(*app),
                                         app->pid != 0 ? std::optional<std::uint32_t>(app->pid) : std::nullopt);
      }
    }
    protocol::ControlMessage message7 = protocol::ActiveAppChanged{app->bundle_id, app->display_name};
    auto sent = co_await s->link->send_control(std::move(message7));
    if (!sent) co_return;
    auto settings = s->settings.copy();
    co_await send_workspace_if_changed(s, std::move(settings), *app);
    s->emit(session_event::ForegroundApp{app->bundle_id});
    previous = std::move(app);
  }
}

}  // namespace slatewing::host
