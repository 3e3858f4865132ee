#include "host/session/capture_thread.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/duration.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "host/session/session_log.hpp"

namespace slatewing::host {
namespace {

using Duration = Clock::Duration;

std::uint32_t saturating_inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The pipeline hands each access unit straight to the link's video queue.
class LinkSink final : public capture::AccessUnitSink {
 public:
  explicit LinkSink(SessionLink& link) : link_(link) {}
  void send(capture::EncodedAccessUnit unit) override { link_.send_video(std::move(unit)); }

 private:
  SessionLink& link_;
};

class CaptureLoop {
 public:
  CaptureLoop(CaptureThreadContext& ctx, CaptureCommandReceiver& rx)
      : ctx_(ctx), rx_(rx), clock_(*ctx.clock), sink_(*ctx.link) {}

  void run() {
    while (!stopped()) {
      if (drain()) break;
      if (paused_) {
        CaptureCommand c;
        const auto got = wait_one(kCommandSlice, c);
        if (got == CommandWait::Disconnected) break;
        if (got == CommandWait::Command && apply(c)) break;
        continue;
      }
      if (!pipeline_ && !build()) {
        if (ended_) break;
        continue;
      }
      if (!step()) break;
    }
    if (pipeline_) {
      pipeline_->shutdown();
      pipeline_.reset();
    }
  }

 private:
  bool stopped() const { return ctx_.stop && ctx_.stop->load(); }

  // Every command already waiting; true when the thread must end.
  bool drain() {
    CaptureCommand c;
    while (rx_.try_recv(c) == CommandWait::Command) {
      if (apply(c)) return true;
    }
    return false;
  }

  // One command within `limit`, taken as soon as it comes.
  CommandWait wait_one(Duration limit, CaptureCommand& out) {
    return rx_.wait_for(clock_, limit, out, ctx_.stop.get());
  }

  bool apply(const CaptureCommand& command) {
    using namespace capture_command;
    auto& cfg = ctx_.config;
    return std::visit(
        [&](const auto& c) -> bool {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, RequestKeyframe>) {
            if (pipeline_) pipeline_->request_keyframe();
          } else if constexpr (std::is_same_v<C, SetViewport>) {
            cfg.viewport = c.viewport;
            if (pipeline_) pipeline_->set_viewport(c.viewport);
          } else if constexpr (std::is_same_v<C, SetFrameRate>) {
            cfg.fps = c.fps;
            if (pipeline_) pipeline_->set_fps(c.fps);
          } else if constexpr (std::is_same_v<C, SetColorProfile>) {
            cfg.color_profile = c.profile;
            if (pipeline_) pipeline_->set_display_p3(c.profile == protocol::ColorProfile::DisplayP3);
          } else if constexpr (std::is_same_v<C, SetHideCursor>) {
            cfg.hide_cursor_while_drawing = c.hide;
            if (pipeline_) pipeline_->set_hide_cursor_while_drawing(c.hide);
          } else if constexpr (std::is_same_v<C, Pause>) {
            paused_ = true;
            step_errors_ = 0;
          } else if constexpr (std::is_same_v<C, Resume>) {
            if (pipeline_) pipeline_->request_keyframe();
            paused_ = false;
            step_errors_ = 0;
          } else if constexpr (std::is_same_v<C, Stop>) {
            if (pipeline_) {
              pipeline_->shutdown();
              pipeline_.reset();
            }
            return true;
          }
          return false;
        },
        command);
  }

  // Waits `d` while applying commands; true when the thread must end.
  bool wait_handling_commands(Duration d) {
    const auto deadline = clock_.now() + d;
    if (stopped()) return true;
    for (;;) {
      const auto now = clock_.now();
      if (now >= deadline) return false;
      CaptureCommand c;
      const auto got = wait_one(std::min<Duration>(kCommandSlice, deadline - now), c);
      if (got == CommandWait::Command) {
        if (apply(c)) return true;
        if (paused_) return false;
      } else if (got == CommandWait::Disconnected) {
        return true;
      } else if (stopped()) {
        return true;
      }
    }
  }

  Duration open_window() {
    const auto now = clock_.now();
    if (!window_) window_ = now;
    return now - *window_;
  }

  Duration next_delay(Duration elapsed) {
    const auto delay = std::min<Duration>(Duration(kRebuildBudget) - elapsed, backoff_);
    backoff_ = std::min<Duration>(std::chrono::duration_cast<Duration>(backoff_ * 1.5), Duration(kMaxBackoff));
    return delay;
  }

  void exhausted(const capture::CaptureError& e, bool after_build) {
    ended_ = true;
    if (after_build) {
      session_log().error("[session] capture pipeline rebuild exhausted {} budget: {}",
                     base::format_duration(kRebuildBudget), e.message());
    }
    if (stopped()) return;
    const auto kind = e.kind == capture::CaptureErrorKind::Encoder ? SessionIssueKind::EncoderFailed
                                                                    : SessionIssueKind::CaptureFailed;
    if (ctx_.end_reporter) {
      ctx_.end_reporter(end_reason::Failed{SessionIssue::make(kind, "Video pipeline error: " + e.message())});
    }
  }

  // False when there is no pipeline after it (ended_ tells whether to end).
  bool build() {
    auto built = ctx_.factory->create(pipeline_config(ctx_.config), sink_, clock_);
    if (built) {
      if (window_) {
        session_log().info("[session] capture pipeline rebuilt successfully");
        (*built)->request_keyframe();
      }
      pipeline_ = std::move(*built);
      step_errors_ = 0;
      healthy_ = 0;
      return true;
    }
    const auto elapsed = open_window();
    if (elapsed >= Duration(kRebuildBudget)) {
      exhausted(built.error(), true);
      return false;
    }
    const auto delay = next_delay(elapsed);
    session_log().warn("[session] capture pipeline start failed ({}); retrying rebuild in {} ({}/{} budget)",
                  built.error().message(), base::format_duration(delay), base::format_duration(elapsed),
                  base::format_duration(kRebuildBudget));
    if (wait_handling_commands(delay)) ended_ = true;
    return false;
  }

  // One capture step; false when the thread must end.
  bool step() {
    pipeline_->set_pen_drawing(ctx_.pencil_active && ctx_.pencil_active->load());
    auto r = pipeline_->capture_frame(kAcquireTimeoutMs, ctx_.link->queued_video_frames());
    if (r && *r == capture::CaptureStep::Idle) {
      step_errors_ = 0;
      healthy_ = saturating_inc(healthy_);
      if (window_ && healthy_ >= kHealthyStepsToClose) {
        window_.reset();
        backoff_ = kInitialBackoff;
      }
      return true;
    }
    if (r) {
      healthy_ = saturating_inc(healthy_);
      step_errors_ = 0;
      if (window_) backoff_ = kInitialBackoff;
      window_.reset();
      if (ctx_.telemetry) {
        ctx_.telemetry->dropped_video_frames.store(
            saturating_add(pipeline_->frames_skipped(), ctx_.link->dropped_video_frames()));
        ctx_.telemetry->encoded_frame_count.fetch_add(1);
      }
      return true;
    }
    const auto& e = r.error();
    step_errors_ = saturating_inc(step_errors_);
    const char* reason = nullptr;
    if (e.kind == capture::CaptureErrorKind::DeviceLost) {
      reason = "encountered GPU TDR / DeviceLost";
    } else if (step_errors_ >= kStepErrorLimit) {
      reason = "hit sustained capture failure";
    } else {
      session_log().warn("[session] capture pipeline step error ({}/{}): {}", step_errors_, kStepErrorLimit, e.message());
      return !wait_handling_commands(kStepErrorDelay);
    }
    session_log().warn("[session] capture pipeline {} ({}); dropping dead pipeline and attempting rebuild", reason,
                  e.message());
    pipeline_->shutdown();
    pipeline_.reset();
    step_errors_ = 0;
    const auto elapsed = open_window();
    if (elapsed >= Duration(kRebuildBudget)) {
      exhausted(e, false);
      return false;
    }
    if (wait_handling_commands(next_delay(elapsed))) return false;
    healthy_ = 0;
    return true;
  }

  CaptureThreadContext& ctx_;
  CaptureCommandReceiver& rx_;
  Clock& clock_;
  LinkSink sink_;
  std::unique_ptr<LiveCapture> pipeline_;
  bool paused_ = false;
  bool ended_ = false;
  std::uint32_t step_errors_ = 0;
  std::uint32_t healthy_ = 0;
  std::optional<Clock::Instant> window_;
  Duration backoff_ = kInitialBackoff;
};

}  // namespace

void detail::CommandChannel::wake() {
  { std::lock_guard lock(mutex); }  // a waiter between its test and its wait sees the change
  ready.notify_all();
}

CaptureCommandSender::~CaptureCommandSender() {
  {
    std::lock_guard lock(c_->mutex);
    c_->sender_gone = true;
  }
  c_->ready.notify_all();
}

void CaptureCommandSender::send(CaptureCommand command) const {
  {
    std::lock_guard lock(c_->mutex);
    c_->queue.push_back(std::move(command));
  }
  c_->ready.notify_all();
}

CommandWait CaptureCommandReceiver::try_recv(CaptureCommand& out) {
  std::lock_guard lock(c_->mutex);
  if (!c_->queue.empty()) {
    out = std::move(c_->queue.front());
    c_->queue.pop_front();
    return CommandWait::Command;
  }
  return c_->sender_gone ? CommandWait::Disconnected : CommandWait::Empty;
}

CommandWait CaptureCommandReceiver::wait_for(Clock& clock, Clock::Duration limit, CaptureCommand& out,
                                             const std::atomic<bool>* stop) {
  auto& c = *c_;
  std::unique_lock lock(c.mutex);
  const auto ready = [&] { return !c.queue.empty() || c.sender_gone || (stop && stop->load()); };
  if (!ready() && limit > Clock::Duration::zero()) {
    if (auto* timers = dynamic_cast<TimerClock*>(&clock)) {
      auto expired = std::make_shared<bool>(false);  // under c.mutex
      lock.unlock();  // the timer may fire at once, on this thread
      const auto id = timers->start_timer(clock.now() + limit, [channel = c_, expired] {
        {
          std::lock_guard l(channel->mutex);
          *expired = true;
        }
        channel->ready.notify_all();
      });
      lock.lock();
      c.ready.wait(lock, [&] { return *expired || ready(); });
      lock.unlock();
      timers->cancel_timer(id);
      lock.lock();
    } else {
      c.ready.wait_for(lock, limit, ready);
    }
  }
  if (!c.queue.empty()) {
    out = std::move(c.queue.front());
    c.queue.pop_front();
    return CommandWait::Command;
  }
  return c.sender_gone ? CommandWait::Disconnected : CommandWait::Empty;
}

void CaptureThread::request_stop() const {
  if (stop) stop->store(true);
  if (channel) channel->wake();
}

std::pair<std::unique_ptr<CaptureCommandSender>, CaptureCommandReceiver> capture_command_channel() {
  auto c = std::make_shared<detail::CommandChannel>();
  return {std::make_unique<CaptureCommandSender>(c), CaptureCommandReceiver(c)};
}

void CaptureSlot::send(CaptureCommand command) {
  std::lock_guard lock(mutex_);
  if (sender_) sender_->send(std::move(command));
}

void CaptureSlot::put(std::unique_ptr<CaptureCommandSender> sender) {
  std::unique_ptr<CaptureCommandSender> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(sender_, std::move(sender));
}

std::unique_ptr<CaptureCommandSender> CaptureSlot::take() {
  std::lock_guard lock(mutex_);
  return std::move(sender_);
}

bool CaptureSlot::empty() const {
  std::lock_guard lock(mutex_);
  return sender_ == nullptr;
}

capture::CaptureConfig pipeline_config(const CaptureThreadConfig& c) {
  capture::CaptureConfig out;
  out.display_id = c.display_id;
  out.viewport = c.viewport;
  out.target_width = c.video_width;
  out.target_height = c.video_height;
  out.fps = c.fps;
  out.display_p3 = c.color_profile == protocol::ColorProfile::DisplayP3;
  out.codec = c.encoder == 1 ? protocol::VideoCodec::H264 : protocol::VideoCodec::Hevc;
  out.hide_cursor_while_drawing = c.hide_cursor_while_drawing;
  out.quality = c.quality;
  return out;
}

void capture_thread_main(CaptureThreadContext context, CaptureCommandReceiver commands) {
  CaptureLoop loop(context, commands);
  loop.run();
}

std::optional<CaptureThread> spawn_capture_thread(CaptureThreadContext context, CaptureSlot& slot) {
  auto channel = std::make_shared<detail::CommandChannel>();
  auto tx = std::make_unique<CaptureCommandSender>(channel);
  CaptureCommandReceiver rx(channel);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  context.stop = stop;
  auto reporter = context.end_reporter;
  try {
    std::thread t([ctx = std::move(context), rx = std::move(rx)]() mutable {
      async::set_current_thread_name("slatewing-display-capture");
      capture_thread_main(std::move(ctx), std::move(rx));
    });
    slot.put(std::move(tx));
    return CaptureThread{std::move(stop), std::move(t), std::move(channel)};
  } catch (const std::system_error& e) {
    if (reporter) {
      reporter(end_reason::Failed{SessionIssue::make(SessionIssueKind::CaptureFailed,
                                                     std::string("failed to spawn capture thread: ") + e.what())});
    }
    return std::nullopt;
  }
}

}  // namespace slatewing::host
