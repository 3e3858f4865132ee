/*
 * Turns one event at a time into state changes and an ordered list of effects that the caller
 * carries out. On the usual path Attached spawns a probe, its Ready report leads to SpawnStart,
 * Started to BuildSession and VideoStarted to the Streaming phase; stop() and after_session() lead
 * back to probing. Answers from abandoned work are told apart by generation_ for probes and by
 * session_token_ for starts and sessions. Besides its own state the core directly writes the
 * shared presence, the shared settings and the cancel flag of a running start.
 */
#include "host/worker/worker_core.hpp"

#include "base/log.hpp"

namespace slatewing::host {
namespace {

const log::Logger logger{"slatewing_orlen::usbmux_worker"};

// Merges several lambdas into one visitor, so a std::visit without a handler for some alternative
// does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

using namespace worker_text;
using issue_update::Clear;
using issue_update::ClearIfKind;
using issue_update::Keep;
using issue_update::Set;

// An absent text keeps the window's status line, and Keep leaves the shown issue alone.
WorkerStatus status(std::optional<std::string> text, IssueUpdate issue, std::optional<bool> driver,
                    ConnectionState connection, SessionPhase phase) {
  return WorkerStatus{std::move(text), std::move(issue), driver, connection, phase};
}

bool is_extend(const HostSettings& s) { return s.display_mode == DisplayMode::Extend; }

// Phases in which stop() has something to wind down even if session_ is still false, as while the
// start task runs.
bool active_phase(SessionPhase p) { return p == SessionPhase::Starting || p == SessionPhase::Streaming; }

}  // namespace

// The choice is the lowest device id: with 3 and 7 attached it is 3, whichever came first.
// Probing, presence and the exit notice all use this rule, so they agree on the tablet.
std::optional<AttachedDevice> first_attached_device(const std::map<DeviceId, AttachedDevice>& attached) {
  if (attached.empty()) return std::nullopt;
  return attached.begin()->second;  // ordered by device id
}

// Describes the tablet with device_id if it is still attached, else the first one. Callers pass
// the session's tablet, so another one with a lower id does not take over the display during a
// session.
void refresh_presence(SharedPresence& presence, const std::map<DeviceId, AttachedDevice>& attached,
                      const std::map<std::string, std::string>& standby_names,
                      const std::map<DeviceId, ScreenSize>& screen_sizes, std::optional<DeviceId> device_id) {
  std::optional<AttachedDevice> chosen;
  if (device_id) {
    if (auto it = attached.find(*device_id); it != attached.end()) chosen = it->second;
  }
  if (!chosen) chosen = first_attached_device(attached);
  std::optional<std::string> name;
  std::optional<ScreenSize> size;
  if (chosen) {
    if (auto it = standby_names.find(chosen->serial_number); it != standby_names.end()) name = it->second;
    if (auto it = screen_sizes.find(chosen->device_id); it != screen_sizes.end()) size = it->second;
  }
  // The lookups are done beforehand, so the presence lock covers only these assignments.
  presence.update([&](DevicePresence& p) {
    p.attached_count = attached.size();
    if (!attached.empty()) {
      // An unknown name leaves the old one standing, while an unknown size clears the old size.
      // That is why the Detached handler has to drop the name itself when the chosen tablet goes.
      if (name) p.device_name = std::move(name);
      p.screen_size = size;
    } else {
      p.device_name.reset();
      p.screen_size.reset();
    }
  });
}

WorkerCore::WorkerCore(Deps deps) : deps_(std::move(deps)) {
  // With the option set, a start is pending from the beginning, so the first Ready report can lead
  // to a session without a command.
  auto_start_pending_ = settings().auto_start_session;
}

// Calls must not overlap, since the state has no lock. `now` is the only time the core sees, and
// the auto-start deadline is reckoned from it. The effects come back in the order they were
// queued.
std::vector<WorkerEffect> WorkerCore::handle(WorkerEvent event, Instant now) {
  now_ = now;
  out_.clear();
  // Set by shutdown(): every later event, a second Shutdown included, yields no effects.
  if (ended_) return {};
  std::visit(Overloaded{
                 [&](WorkerCommand& c) { on_command(c); },
                 [&](ListenEvent& e) { on_listen(e); },
                 [&](StandbyReport& r) { on_standby(r); },
                 [&](SessionStartOutcome& o) { on_outcome(o); },
                 [&](SessionReport& r) { on_report(r); },
                 [&](TimerFired& t) { on_timer(t); },
             },
             event);
  return std::move(out_);
}

// ------------------------------------------------------------------ helpers

void WorkerCore::publish(WorkerStatus s) {
  // Repeating the last status would only wake the window for nothing. Handlers that owe the user
  // an answer, such as StartSession, reset last_status_ first so that an equal status still goes
  // out.
  if (last_status_ && *last_status_ == s) return;
  last_status_ = s;
  out_.emplace_back(effect::Publish{std::move(s)});
}

bool WorkerCore::ask_driver() {
  // Without a callback the driver counts as missing, which blocks Extend but not mirroring.
  const bool answer = deps_.ask_driver ? deps_.ask_driver() : false;
  last_driver_answer_ = answer;
  return answer;
}

// The generation rises even when no probe runs. If it goes from 4 to 5, a report still under way
// with 4 fails the check in on_standby(), and the next SpawnProbe carries 5.
void WorkerCore::stop_probe() {
  ++generation_;  // reports of the stopped probe no longer count
  if (probe_device_) {
    probe_device_.reset();
    out_.emplace_back(effect::StopProbe{});
  }
}

// False when a probe already runs for the chosen tablet: then nothing
// changes and the caller publishes nothing either.
bool WorkerCore::probe_chosen() {
  auto chosen = first_attached_device(attached_);
  if (chosen && probe_device_ == chosen->device_id) return false;
  stop_probe();
  if (chosen) {
    probe_device_ = chosen->device_id;
    out_.emplace_back(effect::SpawnProbe{chosen->device_id, generation_});
  }
  // Also true when no tablet is left: the old probe was stopped, and the caller has a new
  // situation to publish.
  return true;
}

// The flag records that a firing is expected; on_timer() ignores a timer whose flag is down.
// Arming again while armed queues a new ArmTimer.
void WorkerCore::arm(WorkerTimer t, std::chrono::milliseconds after) {
  (t == WorkerTimer::AutoStart ? auto_armed_ : decode_armed_) = true;
  out_.emplace_back(effect::ArmTimer{t, after});
}

void WorkerCore::disarm(WorkerTimer t) {
  bool& armed = t == WorkerTimer::AutoStart ? auto_armed_ : decode_armed_;
  if (!armed) return;
  armed = false;
  out_.emplace_back(effect::DisarmTimer{t});
}

// Every abandoned start is cancelled, so a blocking Extend activation stops
// early and releases its monitor before the next session sets up its own.
void WorkerCore::abort_start() {
  // The flag is raised before AbortStart is queued, because blocking work can only notice it by
  // looking. The start task holds its own shared_ptr, so dropping ours below does not take the
  // flag away from it.
  if (start_cancel_) start_cancel_->store(true);
  if (start_task_) out_.emplace_back(effect::AbortStart{});
  start_task_ = false;
  start_cancel_.reset();
}

void WorkerCore::refresh(std::optional<DeviceId> id) {
  refresh_presence(*deps_.presence, attached_, standby_names_, screen_sizes_, id);
}

// The attached check matters because ready_device_ is a remembered report, not proof that the
// tablet is still there.
bool WorkerCore::tablet_ready() const {
  return link_phase_ == SessionPhase::IpadReady && ready_device_ && attached_.contains(ready_device_->device_id);
}

bool WorkerCore::can_start() const { return tablet_ready() && !session_ && !start_task_ && !suspended_; }

// ------------------------------------------------------------------ stop

void WorkerCore::stop(Pending pending, bool notify_tablet) {
  disarm(WorkerTimer::Decode);
  abort_start();
  if (session_ || active_phase(link_phase_)) {
    link_phase_ = SessionPhase::Stopping;
    publish(status(kStopping, Keep{}, std::nullopt, ConnectionState::Disconnected, SessionPhase::Stopping));
    if (session_) {
      // Cleared before after_session(), which would otherwise see a running session and not go
      // back to probing.
      session_ = false;
      out_.emplace_back(effect::Teardown{notify_tablet});
    }
  }
  after_session(std::move(pending));
}

// Goes back to standby when a tablet is attached and nothing else is running, else to NoIpad.
// While suspended it is NoIpad even if tablets are listed. The final status is published in both
// cases, also when probe_chosen() had nothing to change.
void WorkerCore::after_session(Pending pending) {
  if (!suspended_ && !session_ && !start_task_ && !attached_.empty()) {
    probe_chosen();
    link_phase_ = SessionPhase::IpadUsbOnly;
  } else {
    link_phase_ = SessionPhase::NoIpad;
  }
  publish(status(std::move(pending.text), std::move(pending.issue), std::nullopt, ConnectionState::Disconnected,
                 link_phase_));
}

// ------------------------------------------------------------------ start

void WorkerCore::start(std::optional<bool> driver_answer) {
  if (!can_start()) return;
  const auto s = settings();
  const bool driver = driver_answer ? *driver_answer : ask_driver();
  // Checked before any state changes, so the tablet stays ready and a pending automatic start
  // stays pending.
  if (is_extend(s) && !driver) {
    publish(status(kDriverMissing, Set{SessionIssue::make(SessionIssueKind::ExtendDriverMissing, kDriverMissing)},
                   false, ConnectionState::Disconnected, link_phase_));
    return;
  }
  // Used up here: if this start fails, the next Ready report does not start another one by itself.
  auto_start_pending_ = false;
  Ready ready = std::move(*ready_device_);
  ready_device_.reset();
  // The probe has to end before the session takes over the tablet, and the raised generation
  // discards its last reports.
  stop_probe();
  // Each start gets a new token. If this one is 5 and it is abandoned for start 6, a Started with
  // token 5 no longer matches and is discarded.
  session_token_ = ++start_counter_;
  session_device_ = ready.device_id;
  extend_session_ = is_extend(s);
  link_phase_ = SessionPhase::Starting;
  // Armed before the start task is spawned and disarmed by VideoStarted, so the limit (15 s by
  // default) covers connecting and the wait for decoding together.
  arm(WorkerTimer::Decode, deps_.config.decode_timeout);
  const auto model_name = deps_.presence->get().device_name;
  publish(status(kConnecting, Clear{}, last_driver_answer_, ConnectionState::Connecting, SessionPhase::Starting));
  start_cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<ScreenSize> size;
  if (auto it = screen_sizes_.find(ready.device_id); it != screen_sizes_.end()) size = it->second;
  // Blocks a second start through can_start() until an outcome is accepted or abort_start() runs.
  start_task_ = true;
  out_.emplace_back(effect::SpawnStart{SessionStartRequest{model_name, start_cancel_, *session_token_,
                                                           ready.device_id, size, extend_session_,
                                                           s.extend_orientation}});
}

void WorkerCore::begin_auto_retry() {
  // A running series keeps its deadline; otherwise each new Ready report would push the end
  // further out.
  if (auto_armed_) return;
  // With the defaults of a 2 s delay and a 30 s window, ticks that are on time ask at 2, 4 and so
  // on up to 30 s. At 28 s the deadline is still ahead, so one more tick is armed; at 30 s it is
  // not, and the series ends.
  auto_start_deadline_ = now_ + deps_.config.auto_start_window;
  arm(WorkerTimer::AutoStart, deps_.config.auto_start_delay);
}

// With a start pending and the tablet ready: start now when the driver is
// not needed or answered, else keep asking every 2 s for a while.
void WorkerCore::start_or_retry(bool driver) {
  if (!auto_start_pending_) return;
  if (!is_extend(settings()) || driver) {
    start(driver);
  } else {
    begin_auto_retry();
  }
}

// ------------------------------------------------------------------ commands

void WorkerCore::on_command(WorkerCommand& command) {
  namespace wc = worker_command;
  std::visit(
      Overloaded{
          [&](wc::StartSession& c) {
            // The user pressed something and should get an answer, even one equal to the last
            // status.
            last_status_.reset();
            // Stored before can_start() and start() run, because start() reads the settings from
            // the shared store.
            deps_.settings->set(std::move(c.settings));
            const auto s = settings();
            const bool driver = ask_driver();
            if (can_start()) {
              start(driver);
              return;
            }
            // No start is possible now, for example because no tablet is ready or a session runs.
            // The status text stays, and only driver, connection and phase are reported as they
            // stand.
            IssueUpdate issue = Keep{};
            if (is_extend(s) && !driver)
              issue = Set{SessionIssue::make(SessionIssueKind::ExtendDriverMissing, kDriverMissing)};
            const auto conn = link_phase_ == SessionPhase::Streaming  ? ConnectionState::Connected
                              : link_phase_ == SessionPhase::Starting ? ConnectionState::Connecting
                                                                      : ConnectionState::Disconnected;
            publish(status(std::nullopt, std::move(issue), driver, conn, link_phase_));
          },
          [&](wc::StopSession&) {
            last_status_.reset();
            // Without this the tablet, still attached, would be probed, report ready and be
            // started again right after the stop.
            auto_start_pending_ = false;
            disarm(WorkerTimer::AutoStart);
            if (!session_ && !start_task_ && !active_phase(link_phase_)) {
              publish(status(std::nullopt, Keep{}, std::nullopt, ConnectionState::Disconnected, link_phase_));
              return;
            }
            stop({kStopped, ClearIfKind{SessionIssueKind::MirrorFallback}}, true);
          },
          [&](wc::UpdateSettings& c) {
            // Read before the new settings are stored, because the steps below act on the
            // difference.
            const auto old = settings();
            deps_.settings->set(c.settings);
            const auto& now = c.settings;
            const bool to_extend = is_extend(now) && !is_extend(old);
            if (session_) {
              // A mirroring session cannot go over to Extend without the driver, so it is stopped
              // and the new settings are not applied to it.
              if (to_extend && !ask_driver()) {
                stop({kStopped, ClearIfKind{SessionIssueKind::MirrorFallback}}, true);
                return;
              }
              extend_session_ = is_extend(now);
              out_.emplace_back(effect::ApplySettings{now});
              return;
            }
            // Only a change of this option touches the pending start. After a manual stop, saving
            // some other setting therefore does not bring the session back.
            if (now.auto_start_session != old.auto_start_session)
              auto_start_pending_ = now.auto_start_session && !start_task_;
            // The retry timer serves only a pending Extend start; mirroring needs no driver and
            // has nothing to retry for.
            if (!auto_start_pending_ || !is_extend(now)) {
              disarm(WorkerTimer::AutoStart);
              auto_start_deadline_.reset();
            }
            if (start_task_ && to_extend && !ask_driver()) {
              // The token goes as well, so if the start still finishes, its Started is discarded
              // and its Failed ignored. The phase is still Starting, so stop() publishes Stopping
              // before the final status.
              abort_start();
              session_token_.reset();
              session_device_.reset();
              extend_session_ = false;
              disarm(WorkerTimer::Decode);
              stop({kStopped, ClearIfKind{SessionIssueKind::MirrorFallback}}, true);
              return;
            }
            // A tablet that is already ready sends no new event to wait for, so the start is tried
            // at once.
            if (auto_start_pending_ && tablet_ready()) start_or_retry(ask_driver());
          },
          [&](wc::ResetMoveAndZoom&) {
            if (session_) out_.emplace_back(effect::ForwardCommand{SessionCommandKind::ResetMoveAndZoom});
          },
          [&](wc::DisplaysChanged&) {
            if (session_) out_.emplace_back(effect::ForwardCommand{SessionCommandKind::DisplaysChanged});
          },
          [&](wc::SessionLocked&) {
            if (session_) out_.emplace_back(effect::ForwardCommand{SessionCommandKind::SessionLocked});
          },
          [&](wc::SessionUnlocked&) {
            if (session_) out_.emplace_back(effect::ForwardCommand{SessionCommandKind::SessionUnlocked});
          },
          [&](wc::Suspend&) {
            // A repeated Suspend must not publish again or tear down twice.
            if (suspended_) return;
            last_status_.reset();
            logger.info("[usbmux] system suspending; tearing down active session and pausing standby");
            suspended_ = true;
            disarm(WorkerTimer::AutoStart);
            disarm(WorkerTimer::Decode);
            // Evaluated before the teardown below clears the state it looks at.
            if ((session_ || start_task_ || active_phase(link_phase_)) && settings().auto_start_session)
              auto_start_pending_ = true;  // back after resume
            session_token_.reset();
            session_device_.reset();
            extend_session_ = false;
            abort_start();
            stop_probe();
            // The teardown is queued here and not through stop(), so the window gets one Suspended
            // status without Stopping before it.
            if (session_) {
              session_ = false;
              out_.emplace_back(effect::Teardown{true});
            }
            // Tablets may change during sleep. The list is filled again by the Attached events of
            // the Listen that Resume restarts.
            attached_.clear();
            ready_device_.reset();
            link_phase_ = SessionPhase::NoIpad;
            publish(status(kSuspended, ClearIfKind{SessionIssueKind::MirrorFallback}, std::nullopt,
                           ConnectionState::Disconnected, SessionPhase::NoIpad));
          },
          [&](wc::Resume&) {
            if (!suspended_) return;
            last_status_.reset();
            logger.info("[usbmux] system resumed; restarting usbmuxd Listen supervisor and standby probing");
            suspended_ = false;
            disarm(WorkerTimer::AutoStart);
            // Attached events that arrived while suspended were recorded but not probed. Dropping
            // them lets the restarted Listen report each tablet anew, which then starts its probe.
            attached_.clear();
            screen_sizes_.clear();
            ready_device_.reset();
            out_.emplace_back(effect::RestartListen{});
            publish(status(kWaitingForIpad, ClearIfKind{SessionIssueKind::UsbmuxUnavailable}, std::nullopt,
                           ConnectionState::Disconnected, SessionPhase::NoIpad));
          },
          [&](wc::Shutdown& c) { shutdown(std::move(c.ack)); },
      },
      command);
}

// Used by the Shutdown command, with its sender, and by a closed listen stream, without one.
// Acknowledge is queued after all the stopping effects, since it tells the sender that the work
// has ended, and End comes last.
void WorkerCore::shutdown(std::optional<async::OneshotSender<std::monostate>> ack) {
  disarm(WorkerTimer::AutoStart);
  disarm(WorkerTimer::Decode);
  out_.emplace_back(effect::StopListen{});
  abort_start();
  stop_probe();
  if (session_) {
    session_ = false;
    out_.emplace_back(effect::Teardown{true});
  } else if (auto first = first_attached_device(attached_)) {
    // Without a session there is no Teardown to tell the tablet, so the first attached one gets
    // its own notice.
    out_.emplace_back(effect::NotifyTabletOnExit{*first});
  }
  if (ack) out_.emplace_back(effect::Acknowledge{std::move(*ack)});
  out_.emplace_back(effect::End{});
  ended_ = true;
}

// ------------------------------------------------------------------ listen

void WorkerCore::on_listen(ListenEvent& event) {
  namespace le = listen_event;
  // Taken before the visit, so it describes the state before this event changes attached_.
  const bool idle_without_tablet = [&] { return attached_.empty() && !session_ && !start_task_; }();
  std::visit(
      Overloaded{
          [&](le::Connected&) {
            bool was = true;
            // The old value is read and replaced under one lock. Only a change from down to up is
            // announced, so repeated Connected events stay silent.
            deps_.presence->update([&](DevicePresence& p) { was = std::exchange(p.usbmuxd_running, true); });
            if (!was && idle_without_tablet)
              publish(status(kWaitingForIpad, ClearIfKind{SessionIssueKind::UsbmuxUnavailable}, std::nullopt,
                             ConnectionState::Disconnected, link_phase_));
          },
          [&](le::Unavailable&) {
            bool was = false;
            deps_.presence->update([&](DevicePresence& p) { was = std::exchange(p.usbmuxd_running, false); });
            // With a tablet listed or a session running, the window keeps its present status
            // instead of this one.
            if (was && idle_without_tablet)
              publish(status(kUsbmuxUnavailable,
                             Set{SessionIssue::make(SessionIssueKind::UsbmuxUnavailable, kUsbmuxUnavailable)},
                             std::nullopt, ConnectionState::Disconnected, link_phase_));
          },
          [&](le::Attached& a) {
            // A repeated id overwrites its entry, so a tablet announced twice is counted once.
            attached_[a.device.device_id] = a.device;
            deps_.presence->update([](DevicePresence& p) { p.usbmuxd_running = true; });
            refresh(session_device_);
            // The presence is not part of the status queue, so the window needs a wake of its own
            // to read it again.
            out_.emplace_back(effect::WakeWindow{});
            if (session_ || start_task_ || suspended_) return;
            // While 3 is being probed, attaching 7 changes nothing and ends here; attaching 2
            // moves the probe to 2 and publishes kDetected.
            if (!probe_chosen()) return;
            link_phase_ = SessionPhase::IpadUsbOnly;
            publish(status(kDetected, ClearIfKind{SessionIssueKind::UsbmuxUnavailable}, std::nullopt,
                           ConnectionState::Disconnected, SessionPhase::IpadUsbOnly));
          },
          [&](le::Detached& d) {
            // Must be read before the erase, which may make another tablet the first one.
            const auto chosen = first_attached_device(attached_);
            attached_.erase(d.device_id);
            screen_sizes_.erase(d.device_id);
            if (ready_device_ && ready_device_->device_id == d.device_id) ready_device_.reset();
            auto_start_deadline_.reset();
            disarm(WorkerTimer::AutoStart);
            // The name shown belongs to the chosen tablet: when that one
            // goes, so does its name (the next one's comes with its identity).
            if (chosen && chosen->device_id == d.device_id)
              deps_.presence->update([](DevicePresence& p) { p.device_name.reset(); });
            // If the session's own tablet went, presence falls back to the first one left, whose
            // remembered name and size are filled in.
            refresh(session_device_ == d.device_id ? std::nullopt : session_device_);
            // Once the last tablet is gone the option counts afresh, so plugging in again can
            // start a session even after a manual stop.
            if (attached_.empty()) auto_start_pending_ = settings().auto_start_session;
            if (session_device_ == d.device_id) {
              // Cleared before stop(), so nothing the old session still reports is taken up. The
              // tablet is not notified, because its connection is gone.
              session_token_.reset();
              session_device_.reset();
              stop({attached_.empty() ? kWaitingForIpad : kDeviceDisconnected,
                    ClearIfKind{SessionIssueKind::MirrorFallback}},
                   false);
            } else if (!session_ && !start_task_ && !suspended_) {
              if (probe_chosen()) {
                link_phase_ = attached_.empty() ? SessionPhase::NoIpad : SessionPhase::IpadUsbOnly;
                publish(status(attached_.empty() ? kWaitingForIpad : kDetected,
                               ClearIfKind{SessionIssueKind::UsbmuxUnavailable}, std::nullopt,
                               ConnectionState::Disconnected, link_phase_));
              }
            }
            out_.emplace_back(effect::WakeWindow{});
          },
          [&](le::Lost&) {
            // Emptied before stop() or after_session() runs, so both end in NoIpad instead of
            // probing a tablet that can no longer be reached.
            attached_.clear();
            ready_device_.reset();
            deps_.presence->update([](DevicePresence& p) { p = DevicePresence{.usbmuxd_running = false}; });
            auto_start_pending_ = settings().auto_start_session;
            // Lost marks the service down, so no Unavailable status follows
            // while it stays away: say so here, whatever was shown before.
            Pending pending{kUsbmuxUnavailable,
                            Set{SessionIssue::make(SessionIssueKind::UsbmuxUnavailable, kUsbmuxUnavailable)}};
            if (session_ || start_task_ || active_phase(link_phase_)) {
              session_token_.reset();
              session_device_.reset();
              stop(std::move(pending), false);
            } else {
              disarm(WorkerTimer::AutoStart);
              auto_start_deadline_.reset();
              // Needed only on this branch: start() has already stopped the probe when a session
              // is starting or streaming.
              stop_probe();
              after_session(std::move(pending));
            }
          },
          [&](le::Closed&) { shutdown(std::nullopt); },
      },
      event);
}

// ------------------------------------------------------------------ standby

void WorkerCore::on_standby(StandbyReport& report) {
  const auto [generation, device_id] =
      std::visit([](const auto& r) { return std::pair{r.generation, r.device_id}; }, report);
  // Drops reports of a stopped probe and those that arrive once a session has begun. The last
  // comparison relies on SessionPhase listing the standby phases before Starting.
  if (generation != generation_ || session_ || start_task_ || link_phase_ >= SessionPhase::Starting) return;
  const auto chosen = first_attached_device(attached_);
  if (!chosen || chosen->device_id != device_id) return;
  namespace sr = standby_report;
  std::visit(Overloaded{
                 [&](sr::Ready& r) {
                   // Names are kept by serial number, so they survive a replug under a new device
                   // id. An empty serial is left out, since tablets without one would share a
                   // single name.
                   if (!chosen->serial_number.empty()) standby_names_[chosen->serial_number] = r.model_name;
                   if (r.screen_size) screen_sizes_[device_id] = *r.screen_size;
                   // A report without a size falls back on the size learned earlier for this
                   // device id.
                   std::optional<ScreenSize> size;
                   if (auto it = screen_sizes_.find(device_id); it != screen_sizes_.end()) size = it->second;
                   deps_.presence->update([&](DevicePresence& p) {
                     p.device_name = r.model_name;
                     p.screen_size = size;
                     p.usbmuxd_running = true;
                   });
                   // The ready device and the phase must both be set before start_or_retry(),
                   // because can_start() checks them. The Ready status is published first, so
                   // Connecting follows it.
                   ready_device_ = Ready{device_id, r.model_name, r.screen_size};
                   link_phase_ = SessionPhase::IpadReady;
                   const bool driver = ask_driver();
                   publish(status(kReady, ClearIfKind{SessionIssueKind::UsbmuxUnavailable}, driver,
                                  ConnectionState::Disconnected, SessionPhase::IpadReady));
                   start_or_retry(driver);
                 },
                 [&](sr::Failed& r) {
                   // The probe is left running and the pending start is kept, so a later Ready
                   // report of the same generation can still lead to a start.
                   disarm(WorkerTimer::AutoStart);
                   link_phase_ = SessionPhase::IpadUsbOnly;
                   IssueUpdate issue = Keep{};
                   // Only a failure of the link itself is shown as a usbmuxd issue; for others
                   // just the text changes.
                   if (r.link_error) issue = Set{SessionIssue::make(SessionIssueKind::UsbmuxUnavailable, r.message)};
                   publish(status(r.message, std::move(issue), std::nullopt, ConnectionState::Disconnected,
                                  SessionPhase::IpadUsbOnly));
                 },
                 [&](sr::Lost&) {
                   disarm(WorkerTimer::AutoStart);
                   link_phase_ = SessionPhase::IpadUsbOnly;
                   publish(status(kWaitingForStandby, Keep{}, std::nullopt, ConnectionState::Disconnected,
                                  SessionPhase::IpadUsbOnly));
                 },
             },
             report);
}

// ------------------------------------------------------------------ start outcomes

void WorkerCore::on_outcome(SessionStartOutcome& outcome) {
  namespace so = start_outcome;
  std::visit(
      Overloaded{
          [&](so::Started& s) {
            // The start ran elsewhere, and meanwhile it may have been stopped, replaced or
            // suspended, or its tablet unplugged. All of these must be ruled out before its
            // results are used.
            const bool accepted = !suspended_ && session_token_ == s.token &&
                                  link_phase_ == SessionPhase::Starting && session_device_ &&
                                  attached_.contains(*session_device_);
            if (!accepted) {
              // The connection and the Extend resources already exist, so they are handed on for
              // disposal instead of being dropped silently.
              out_.emplace_back(effect::DiscardStarted{std::move(s.client), std::move(s.extend)});
              return;
            }
            start_task_ = false;
            start_cancel_.reset();
            std::optional<ScreenSize> size;
            if (auto it = screen_sizes_.find(s.device_id); it != screen_sizes_.end()) size = it->second;
            // Follows what the start really delivered, not what the setting asked for; kExtending
            // or kMirroring is chosen from it later.
            extend_session_ = s.extend != nullptr;
            session_ = true;
            // The settings are read now, so changes made while the start ran are included. The
            // phase stays Starting and the decode timer keeps running until video is decoded.
            out_.emplace_back(effect::BuildSession{std::move(s.client), std::move(s.extend), settings(),
                                                   deps_.presence->get().device_name, size, s.token});
          },
          [&](so::Failed& f) {
            if (session_token_ != f.token || link_phase_ != SessionPhase::Starting) return;
            start_task_ = false;
            start_cancel_.reset();
            disarm(WorkerTimer::Decode);
            session_token_.reset();
            session_device_.reset();
            extend_session_ = false;
            if (suspended_ || session_) return;
            std::string text = f.issue.detail ? *f.issue.detail : kFailedToStart;
            // start() stopped the probe and used up the ready report, so a tablet that is still
            // attached has to be probed again before another start.
            if (!attached_.empty()) {
              probe_chosen();
              link_phase_ = SessionPhase::IpadUsbOnly;
            } else {
              link_phase_ = SessionPhase::NoIpad;
            }
            publish(status(std::move(text), Set{std::move(f.issue)}, f.extend_driver_installed,
                           ConnectionState::Disconnected, link_phase_));
          },
      },
      outcome);
}

// ------------------------------------------------------------------ session reports

void WorkerCore::on_report(SessionReport& report) {
  const auto token = std::visit([](const auto& r) { return r.token; }, report);
  // Reports of a session that was replaced, or whose token was cleared, end here.
  if (session_token_ != token) return;
  namespace sr = session_report;
  std::visit(
      Overloaded{
          [&](sr::VideoStarted&) {
            // A second VideoStarted, or one arriving after a stop, must not bring Streaming back.
            if (link_phase_ != SessionPhase::Starting) return;
            disarm(WorkerTimer::Decode);
            link_phase_ = SessionPhase::Streaming;
            publish(status(extend_session_ ? kExtending : kMirroring, Keep{}, std::nullopt,
                           ConnectionState::Connected, SessionPhase::Streaming));
          },
          [&](sr::Identity& r) {
            if (!session_device_) return;
            const auto dev = *session_device_;
            if (r.screen_size) screen_sizes_[dev] = *r.screen_size;
            if (r.model_name) {
              if (auto it = attached_.find(dev); it != attached_.end() && !it->second.serial_number.empty())
                standby_names_[it->second.serial_number] = *r.model_name;
            }
            // Parts missing from the report keep their present values.
            deps_.presence->update([&](DevicePresence& p) {
              if (r.model_name) p.device_name = r.model_name;
              if (r.screen_size) p.screen_size = r.screen_size;
            });
          },
          [&](sr::SettingsChanged& r) {
            // The change came from the session itself, so it is stored without sending
            // ApplySettings back.
            extend_session_ = is_extend(r.settings);
            deps_.settings->set(std::move(r.settings));
          },
          [&](sr::Ended& r) {
            // Read before stop() changes the phase. A disconnect during startup is shown as an
            // error, one during streaming only as a status text.
            const bool starting = link_phase_ == SessionPhase::Starting;
            Pending pending;
            bool notify = true;
            std::visit(Overloaded{
                           [&](end_reason::Stopped&) {
                             auto_start_pending_ = false;
                             pending = {kStopped, ClearIfKind{SessionIssueKind::MirrorFallback}};
                           },
                           [&](end_reason::Disconnected&) {
                             // The tablet can no longer be reached, so the teardown skips the
                             // notice.
                             notify = false;
                             if (starting)
                               pending = {kDisconnected, Set{SessionIssue::make(SessionIssueKind::GenericError,
                                                                                 kDisconnectedStartup)}};
                             else
                               pending = {kDisconnected, ClearIfKind{SessionIssueKind::MirrorFallback}};
                           },
                           [&](end_reason::Failed& f) {
                             auto_start_pending_ = false;
                             pending = {f.issue.detail ? *f.issue.detail : std::string(kEndedWithError),
                                        Set{f.issue}};
                           },
                       },
                       r.reason);
            session_token_.reset();
            session_device_.reset();
            // session_ is still true if the session was built, so stop() queues its Teardown even
            // though it ended by itself.
            stop(std::move(pending), notify);
          },
      },
      report);
}

// ------------------------------------------------------------------ timers

void WorkerCore::on_timer(TimerFired fired) {
  if (fired.timer == WorkerTimer::Decode) {
    // A firing can already be on its way when the timer is disarmed; it is ignored here.
    if (!decode_armed_) return;
    // The timer is spent. Clearing the flag first keeps stop() from queueing a DisarmTimer for it.
    decode_armed_ = false;
    if (link_phase_ != SessionPhase::Starting) return;
    disarm(WorkerTimer::AutoStart);
    session_token_.reset();
    session_device_.reset();
    extend_session_ = false;
    stop({kDecodeTimeout, Set{SessionIssue::make(SessionIssueKind::SessionTimeout, kDecodeTimeout)}}, true);
    return;
  }
  if (!auto_armed_) return;
  auto_armed_ = false;
  const auto s = settings();
  // The settings, the tablet or the session may have changed since the tick was armed, so every
  // condition is checked again. If one fails, the series ends without a new tick.
  if (suspended_ || !auto_start_pending_ || !is_extend(s) || !can_start()) return;
  if (ask_driver()) {
    publish(status(kReady, ClearIfKind{SessionIssueKind::ExtendDriverMissing}, true, ConnectionState::Disconnected,
                   SessionPhase::IpadReady));
    auto_start_deadline_.reset();
    start();
  } else if (auto_start_deadline_ && *auto_start_deadline_ > now_) {
    arm(WorkerTimer::AutoStart, deps_.config.auto_start_delay);
  } else {
    // The window is over and the asking stops. The start stays pending, so a new Ready report can
    // begin another series.
    auto_start_deadline_.reset();
  }
}

}  // namespace slatewing::host
