// The mode-switch task: reacts to reconfigure requests by changing the
// Extend monitor in place, re-creating it, falling back to Mirror, and
// restarting the capture thread on the new target.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"
#include "host/session/session_log.hpp"
#include "host/session/session_state.hpp"

namespace slatewing::host {
namespace {

using protocol::Viewport;

// A blocking job's value, or the text of the exception that ended it.
template <class F>
async::Task<Result<std::invoke_result_t<F&>, std::string>> blocking_job(F f) {
  using R = std::invoke_result_t<F&>;
  auto guarded = [f = std::move(f)]() mutable -> Result<R, std::string> {
    try {
      return f();
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    } catch (...) {
      return fail(std::string("unknown failure"));
    }
  };
  co_return co_await async::spawn_blocking(std::move(guarded));
}

class ModeSwitch {
 public:
  explicit ModeSwitch(SharedSession s) : s_(std::move(s)) {}

  // One pass; `forced` skips the nothing-changed test.
  async::Task<void> pass(bool forced) {
    auto settings = s_->settings.copy();
    auto view = s_->view.copy();
    const auto new_video = session_video_size(settings, view.reported_size, view.model_name);
    const auto tablet = tablet_size(view.reported_size, view.model_name);
    if (!forced) {
      bool nothing = false;
      if (settings.display_mode == DisplayMode::Extend) {
        const auto wanted = wanted_mode(settings, view);
        nothing = view.mode == DisplayMode::Extend && settings.quality_mode == view.quality &&
                  view.video_size == new_video && display_matches_mode(view.display, wanted, target_mode(wanted));
      } else {
        auto display = co_await resolve(settings.selected_display_uuid);
        const auto viewport = mirror_viewport(display, tablet, settings);
        nothing = view.mode == DisplayMode::Mirror && settings.mirror_fit_mode == view.fit &&
                  settings.quality_mode == view.quality && view.video_size == new_video && display == view.display &&
                  viewport == view.base_viewport;
      }
      if (nothing) co_return;
    }

    s_->emit(session_event::Reconfiguring{true});
    auto guard = co_await s_->capture_state_lock.lock();
    if (ended()) co_return;

    s_->release_keys(false);
    s_->pencil_active.store(false);
    s_->release_pen(true);
    co_await stop_capture_thread(s_);
    if (ended()) co_return;

    settings = s_->settings.copy();
    std::optional<capture::DisplayInfo> target;
    Viewport base = protocol::kFullViewport, current = protocol::kFullViewport;
    DisplayMode mode = DisplayMode::Mirror;
    bool fell_back = false;

    if (settings.display_mode == DisplayMode::Extend) {
      const auto wanted = wanted_mode(settings, view);
      const bool connected = s_->capture_state.extend.has_value();
      bool recreate = false;
      if (view.mode == DisplayMode::Extend && connected && view.video_size == new_video &&
          (forced || display_matches_mode(view.display, wanted, target_mode(wanted)))) {
        target = view.display;
      } else if (!connected || view.mode == DisplayMode::Mirror) {
        recreate = true;
      } else {
        auto* displays = s_->platform.displays;
        auto clock = s_->clock();
        auto gdi = view.display.gdi_name;
        auto job = [displays, clock, gdi, wanted] { return switch_mode_in_place(*displays, *clock, gdi, wanted); };
        auto r = co_await blocking_job(std::move(job));
        if (!r) {
          session_log().warn("[session] in-place Extend mode switch task failed: {}", r.error());
          recreate = true;
        } else if (!*r) {
          session_log().info("[session] in-place Extend mode switch unavailable ({}); re-creating virtual display",
                        r->error().message());
          recreate = true;
        } else {
          target = **r;
        }
      }
      if (ended()) co_return;
      std::optional<std::string> fallback;
      if (recreate) {
        co_await release_virtual_display(s_);
        if (ended()) co_return;
        auto* displays = s_->platform.displays;
        auto clock = s_->clock();
        auto cancel = s_->cancel;
        auto job = [displays, clock, cancel, wanted] { return activate_extend(*displays, *clock, wanted, *cancel); };
        auto r = co_await blocking_job(std::move(job));
        if (!r) {
          fallback = "Extend virtual display activation task failed: " + r.error();
        } else if (*r) {
          target = (*r)->display;
          s_->capture_state.extend = std::move(**r);
        } else if ((*r).error().kind == capture::VirtualDisplayError::Kind::Cancelled) {
          s_->emit(session_event::Reconfiguring{false});
          co_return;
        } else {
          fallback = extend_failure_text((*r).error());
          session_log().warn("[session] Extend reconfigure failed ({}); falling back to Mirror", *fallback);
        }
        if (ended()) co_return;
      }
      if (fallback) {
        fell_back = true;
        settings.display_mode = DisplayMode::Mirror;
        HostSettings copy;
        {
          std::lock_guard lock(s_->settings.mutex);
          s_->settings.value.display_mode = DisplayMode::Mirror;
          copy = s_->settings.value;
        }
        s_->emit(session_event::MirrorFallback{*fallback});
        s_->report(session_report::SettingsChanged{s_->token, copy});
        protocol::ControlMessage message1 = display_settings_message(copy);
        co_await s_->link->send_control(std::move(message1));
        if (ended()) co_return;
      } else if (target) {
        mode = DisplayMode::Extend;
      }
    }

    if (settings.display_mode == DisplayMode::Mirror) {
      co_await release_virtual_display(s_);
      if (ended()) co_return;
      target = co_await resolve(settings.selected_display_uuid);
      if (ended()) co_return;
      base = mirror_viewport(*target, tablet, settings);
      const bool same = view.mode == DisplayMode::Mirror && *target == view.display && base == view.base_viewport;
      current = same ? view.current_viewport : base;
      mode = DisplayMode::Mirror;
    }

    // Apply the new target.
    std::uint32_t frame_rate = 60;
    ScreenSize video;
    std::optional<double> zoom_changed;
    {
      std::lock_guard lock(s_->view.mutex);
      auto& v = s_->view.value;
      video = session_video_size(settings, v.reported_size, v.model_name);
      const double zoom = mode == DisplayMode::Extend ? 1.0 : protocol::viewport_zoom(current);
      v.display = *target;
      v.base_viewport = base;
      v.current_viewport = current;
      v.video_size = video;
      v.mode = mode;
      v.fit = settings.mirror_fit_mode;
      v.quality = settings.quality_mode;
      if (std::abs(zoom - v.zoom) >= 1e-4) {
        v.zoom = zoom;
        zoom_changed = zoom;
      }
      frame_rate = v.frame_rate;
    }
    {
      std::lock_guard lock(s_->pen_mutex);
      if (s_->pen) s_->pen->update_mapping(monitor_area(*target), current);
    }
    if (!fell_back) s_->emit(session_event::ModeSwitched{mode});
    if (mode == DisplayMode::Mirror) {
      protocol::ControlMessage message2 = viewport_reply(target->id, current);
      co_await s_->link->send_control(std::move(message2));
    }
    if (zoom_changed) s_->emit(session_event::MirrorZoom{*zoom_changed});
    if (!s_->session_ended.load()) {
      CaptureThreadConfig config{target->id,
                                 current,
                                 video.width,
                                 video.height,
                                 frame_rate,
                                 settings.color_profile,
                                 0,
                                 settings.hide_cursor_while_drawing,
                                 settings.quality_mode};
      s_->capture_state.thread = spawn_capture_thread(s_->capture_context(config), s_->capture_slot);
    }
    guard.unlock();
    s_->emit(session_event::Reconfiguring{false});
  }

 private:
  bool ended() {
    if (!s_->session_ended.load()) return false;
    s_->emit(session_event::Reconfiguring{false});
    return true;
  }

  MonitorMode wanted_mode(const HostSettings& settings, const SessionView& view) const {
    const auto size = wanted_extend_size(settings, view.reported_size, view.model_name);
    return {size.width, size.height, view.max_refresh};
  }

  static Viewport mirror_viewport(const capture::DisplayInfo& d, ScreenSize tablet, const HostSettings& settings) {
    return protocol::aspect_fit(d.width, d.height, tablet.width, tablet.height,
                                settings.mirror_fit_mode == MirrorFitMode::Fill);
  }

  async::Task<capture::DisplayInfo> resolve(std::string id) {
    auto* displays = s_->platform.displays;
    auto job = [displays, id = std::move(id)] { return resolve_target_display(*displays, id, false); };
    co_return co_await async::spawn_blocking(std::move(job));
  }

  SharedSession s_;
};

}  // namespace

async::Task<void> session_mode_switch(SharedSession s, async::UnboundedReceiver<std::uint8_t> requests) {
  using namespace asio::experimental::awaitable_operators;
  const async::Duration delay = s->platform.timings.reconfigure_delay;
  auto& clock = async::clock_of(s->executor);
  ModeSwitch mode_switch(s);
  std::optional<slatewing::Clock::Instant> deadline;  // on the runtime's clock
  bool forced = false;
  for (;;) {
    bool run = false;
    std::optional<std::uint8_t> signal;
    if (deadline) {
      // The deadline loses to most requests: its cancellation ends quietly.
      auto r = co_await (requests.recv() || async::sleep_until_or_cancelled(*deadline));
      if (r.index() == 0) {
        signal = std::get<0>(r);
        if (!signal) co_return;
      } else {
        // Only an abort of the whole wait cancels the deadline without a winner.
        if (!std::get<1>(r)) throw boost::system::system_error(asio::error::operation_aborted);
        run = true;
      }
    } else {
      signal = co_await requests.recv();
      if (!signal) co_return;
    }
    if (signal) {
      switch (*signal) {
        case reconfigure::kSettings:
          deadline.reset();
          run = true;
          break;
        case reconfigure::kTarget:
          deadline = clock.now() + delay;
          break;
        case reconfigure::kGeometry:
          deadline = clock.now() + delay;
          forced = true;
          break;
        default:
          co_return;
      }
    }
    if (!run) continue;
    for (;;) {
      auto more = requests.try_recv();
      auto* v = std::get_if<std::uint8_t>(&more);
      if (!v) break;
      if (*v == reconfigure::kSettings) {
        deadline.reset();
      } else if (*v == reconfigure::kGeometry) {
        forced = true;
      } else if (*v != reconfigure::kTarget) {
        co_return;
      }
    }
    deadline.reset();
    co_await mode_switch.pass(std::exchange(forced, false));
    if (s->session_ended.load()) co_return;
  }
}

}  // namespace slatewing::host
