// The main loop's decisions, driven by scripted events on made-up instants.

#include <gtest/gtest.h>

#include "host/worker/worker_core.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using namespace worker_text;
namespace le = listen_event;
namespace sr = standby_report;
namespace so = start_outcome;
namespace wc = worker_command;

// Feeds a WorkerCore one scripted event at a time and checks the effects it returns, so the tests
// need no device, thread or real timer. Loop wraps the core, records the published statuses and
// hands the effects back. The test then plays the surroundings: it answers a SpawnStart with an
// outcome, a SpawnProbe with a standby report and an armed timer with fire. Reports count only
// with the core's current generation or session token, so tests read these from the core or from
// the request just issued, and keep old ones to send stale reports.
HostSettings settings_with(DisplayMode mode, bool auto_start) {
  HostSettings s;
  s.display_mode = mode;
  s.auto_start_session = auto_start;
  return s;
}

AttachedDevice tablet(DeviceId id) { return AttachedDevice{"SERIAL-" + std::to_string(id), "USB", id}; }

// Adds one to the test's counter when the lease is destroyed, which shows when ownership really
// ended. It holds a bare pointer, so the counter must outlive the lease.
class Stub final : public ExtendLease {
 public:
  explicit Stub(int* released) : released_(released) {}
  ~Stub() override { ++*released_; }

 private:
  int* released_;
};

// The pointers lead into fx and are valid only while that vector lives unchanged. Tests that
// reassign fx later therefore copy what they need, such as a request, out of the effect first.
template <class T>
std::vector<const T*> all_of(const std::vector<WorkerEffect>& fx) {
  std::vector<const T*> out;
  for (const auto& e : fx)
    if (auto* p = std::get_if<T>(&e)) out.push_back(p);
  return out;
}
template <class T>
bool has(const std::vector<WorkerEffect>& fx) {
  return !all_of<T>(fx).empty();
}
// How long the timer was armed for, when it was.
std::optional<std::chrono::milliseconds> armed_for(const std::vector<WorkerEffect>& fx, WorkerTimer t) {
  // The first entry for the timer wins, so a second arming within the same effects would not show
  // here.
  for (auto* a : all_of<effect::ArmTimer>(fx))
    if (a->timer == t) return a->after;
  return std::nullopt;
}
// Position of the first effect of type T, or -1.
template <class T>
long index_of(const std::vector<WorkerEffect>& fx) {
  // Compare positions only after ruling out -1: a missing effect would otherwise count as coming
  // before any other and let an order check pass.
  for (std::size_t i = 0; i < fx.size(); ++i)
    if (std::holds_alternative<T>(fx[i])) return long(i);
  return -1;
}

struct Loop {
  // The default is Mirror without auto-start, so nothing starts unless the test commands it.
  explicit Loop(HostSettings s = settings_with(DisplayMode::Mirror, false))
      : settings(std::make_shared<SharedSettings>(std::move(s))),
        core(WorkerCore::Deps{WorkerConfig{}, settings, &presence, [this] {
                                // Captures this, so that a test can change driver between events.
                                // A copied or moved Loop would leave its core asking the old
                                // object.
                                ++driver_asks;
                                return driver;
                              }}) {}

  // Statuses are recorded before the effects are returned, so last() already shows the result of
  // the call just made. Time stands still unless the test moves now.
  std::vector<WorkerEffect> operator()(WorkerEvent e) {
    auto fx = core.handle(std::move(e), t0 + now);
    for (auto* p : all_of<effect::Publish>(fx)) published.push_back(p->status);
    return fx;
  }
  std::vector<WorkerEffect> command(WorkerCommand c) { return (*this)(WorkerEvent{std::move(c)}); }
  std::vector<WorkerEffect> listen(ListenEvent e) { return (*this)(WorkerEvent{std::move(e)}); }
  std::vector<WorkerEffect> standby(StandbyReport r) { return (*this)(WorkerEvent{std::move(r)}); }
  std::vector<WorkerEffect> outcome(SessionStartOutcome o) { return (*this)(WorkerEvent{std::move(o)}); }
  std::vector<WorkerEffect> report(SessionReport r) { return (*this)(WorkerEvent{std::move(r)}); }
  std::vector<WorkerEffect> fire(WorkerTimer t) { return (*this)(WorkerEvent{TimerFired{t}}); }

  // Attached and answering in standby.
  void ready(DeviceId id, std::string model = "iPad Pro 12.9-inch (5th generation)") {
    // Attaching comes first because it can start a new probe, and the report must carry that
    // probe's generation. The id must also be the one the core probes, the lowest attached, or the
    // report is ignored.
    listen(le::Attached{tablet(id)});
    standby(sr::Ready{core.generation(), id, std::move(model), ScreenSize{2732, 2048}});
  }
  // Ready, started by the user, the streams open and the session running.
  std::uint64_t streaming(DeviceId id) {
    ready(id);
    auto fx = command(wc::StartSession{settings->get()});
    // Read after the command, which creates the token. If the start were refused there would be
    // none, and dereferencing the empty optional would be undefined.
    const auto token = *core.session_token();
    outcome(so::Started{nullptr, token, id, nullptr});
    report(session_report::VideoStarted{token});
    return token;
  }
  // At least one status must have been published, since back() on an empty vector is undefined.
  const WorkerStatus& last() const { return published.back(); }

  // Members are built in this order: the core receives the address of presence, the settings and a
  // callback reading driver, so all of these stand before it.
  SharedPresence presence;
  std::shared_ptr<SharedSettings> settings;
  bool driver = true;
  int driver_asks = 0;
  WorkerCore core;
  std::vector<WorkerStatus> published;
  WorkerCore::Instant t0{};
  std::chrono::milliseconds now{0};
};

// Comparing whole statuses makes an unexpected change in any field fail the test. For the driver,
// nullopt is not the same as false: the first says nothing about it, the second says it is
// missing.
WorkerStatus st(std::optional<std::string> text, IssueUpdate issue, std::optional<bool> driver, ConnectionState c,
                SessionPhase p) {
  return WorkerStatus{std::move(text), std::move(issue), driver, c, p};
}

using issue_update::Clear;
using issue_update::ClearIfKind;
using issue_update::Keep;
using issue_update::Set;
using K = SessionIssueKind;
using C = ConnectionState;
using P = SessionPhase;

TEST(WorkerCore, MirrorSessionFromAttachToStop) {
  Loop loop;
  auto fx = loop.listen(le::Attached{tablet(4)});
  ASSERT_EQ(all_of<effect::SpawnProbe>(fx).size(), 1u);
  EXPECT_EQ(all_of<effect::SpawnProbe>(fx)[0]->device_id, 4);
  EXPECT_TRUE(has<effect::WakeWindow>(fx));
  EXPECT_EQ(loop.last(), st(kDetected, ClearIfKind{K::UsbmuxUnavailable}, std::nullopt, C::Disconnected, P::IpadUsbOnly));
  EXPECT_EQ(loop.presence.get().attached_count, 1u);

  loop.standby(sr::Ready{loop.core.generation(), 4, "iPad Air", ScreenSize{2360, 1640}});
  EXPECT_EQ(loop.last(), st(kReady, ClearIfKind{K::UsbmuxUnavailable}, true, C::Disconnected, P::IpadReady));
  EXPECT_EQ(loop.presence.get().device_name, "iPad Air");
  EXPECT_EQ(loop.presence.get().screen_size, (ScreenSize{2360, 1640}));

  fx = loop.command(wc::StartSession{settings_with(DisplayMode::Mirror, false)});
  EXPECT_EQ(loop.last(), st(kConnecting, Clear{}, true, C::Connecting, P::Starting));
  ASSERT_EQ(all_of<effect::SpawnStart>(fx).size(), 1u);
  // A copy, because fx is assigned again below and the effect it came from is destroyed then; the
  // token is needed until the end of the session.
  const auto req = all_of<effect::SpawnStart>(fx)[0]->request;
  EXPECT_EQ(req.device_id, 4);
  EXPECT_FALSE(req.extend);
  EXPECT_EQ(req.model_name, "iPad Air");
  EXPECT_EQ(req.screen_size, (ScreenSize{2360, 1640}));
  EXPECT_TRUE(has<effect::StopProbe>(fx));
  // Armed by the command and not by the outcome, so opening the streams uses up part of the same
  // 15 s.
  EXPECT_EQ(armed_for(fx, WorkerTimer::Decode), 15s);  // the tablet's time to start decoding

  fx = loop.outcome(so::Started{nullptr, req.token, 4, nullptr});
  ASSERT_EQ(all_of<effect::BuildSession>(fx).size(), 1u);
  EXPECT_EQ(all_of<effect::BuildSession>(fx)[0]->model_name, "iPad Air");
  EXPECT_TRUE(loop.core.has_session());

  fx = loop.report(session_report::VideoStarted{req.token});
  EXPECT_EQ(loop.last(), st(kMirroring, Keep{}, std::nullopt, C::Connected, P::Streaming));
  // The first video report disarms the timer; left armed, it would run on into a working session.
  EXPECT_FALSE(loop.core.timer_armed(WorkerTimer::Decode));

  // Commands 3 to 6 reach the running session only.
  EXPECT_EQ(all_of<effect::ForwardCommand>(loop.command(wc::ResetMoveAndZoom{})).size(), 1u);
  EXPECT_EQ(all_of<effect::ForwardCommand>(loop.command(wc::SessionLocked{})).size(), 1u);

  // Marks where the stop's own statuses begin. The size check that follows must hold before
  // published[before] is read.
  const auto before = loop.published.size();
  fx = loop.command(wc::StopSession{});
  ASSERT_EQ(loop.published.size(), before + 2);
  EXPECT_EQ(loop.published[before], st(kStopping, Keep{}, std::nullopt, C::Disconnected, P::Stopping));
  EXPECT_EQ(loop.last(), st(kStopped, ClearIfKind{K::MirrorFallback}, std::nullopt, C::Disconnected, P::IpadUsbOnly));
  ASSERT_EQ(all_of<effect::Teardown>(fx).size(), 1u);
  // A stop by the user leaves the link up, so the tablet can still be told.
  EXPECT_TRUE(all_of<effect::Teardown>(fx)[0]->notify_tablet);
  EXPECT_TRUE(has<effect::SpawnProbe>(fx));  // standby again
  // The teardown comes between the two statuses.
  std::size_t stopping = 0, teardown = 0, stopped = 0;
  // There are exactly two Publish effects here, so whichever is not kStopping is the final one.
  // Were the teardown missing, its position would stay 0 and the first comparison below would
  // fail.
  for (std::size_t i = 0; i < fx.size(); ++i) {
    if (auto* p = std::get_if<effect::Publish>(&fx[i])) (p->status.text == kStopping ? stopping : stopped) = i;
    if (std::holds_alternative<effect::Teardown>(fx[i])) teardown = i;
  }
  EXPECT_LT(stopping, teardown);
  EXPECT_LT(teardown, stopped);

  EXPECT_TRUE(loop.command(wc::DisplaysChanged{}).empty());  // no session any more
}

TEST(WorkerCore, ExtendSessionShowsExtendingAndPassesOrientation) {
  // The same settings go to the loop and into the command, so the worker's stored mode and the
  // requested one agree.
  auto s = settings_with(DisplayMode::Extend, false);
  s.extend_orientation = ExtendOrientation::Portrait;
  Loop loop(s);
  loop.ready(1);
  auto fx = loop.command(wc::StartSession{s});
  // Using at(0) makes a missing SpawnStart throw and fail the test, where an index into the empty
  // vector would be undefined.
  const auto req = all_of<effect::SpawnStart>(fx).at(0)->request;
  EXPECT_TRUE(req.extend);
  EXPECT_EQ(req.orientation, ExtendOrientation::Portrait);
  int released = 0;
  loop.outcome(so::Started{nullptr, req.token, 1, std::make_unique<Stub>(&released)});
  loop.report(session_report::VideoStarted{req.token});
  EXPECT_EQ(loop.last().text, kExtending);
}

// How each end of a session reads, and whether the tablet is told.
TEST(WorkerCore, EndedReasons) {
  struct Case {
    const char* name;
    EndReason reason;
    bool before_video;
    std::string text;
    IssueUpdate issue;
    bool notify;
  };
  const auto failed = SessionIssue::make(K::CaptureFailed, "capture initialization failed: x");
  // Two spaces count as no message: the status text falls back to kEndedWithError, while the issue
  // is passed on unchanged.
  const auto blank = SessionIssue::make(K::EncoderFailed, "  ");
  // A lost link sets an issue only before the first video; later it merely clears a
  // MirrorFallback. The tablet is told in the rows where the link still works, stopped and failed,
  // and not in the two disconnected ones.
  const Case cases[] = {
      {"stopped", end_reason::Stopped{}, false, kStopped, ClearIfKind{K::MirrorFallback}, true},
      {"disconnected starting", end_reason::Disconnected{}, true, kDisconnected,
       Set{SessionIssue::make(K::GenericError, kDisconnectedStartup)}, false},
      {"disconnected later", end_reason::Disconnected{}, false, kDisconnected, ClearIfKind{K::MirrorFallback}, false},
      {"failed", end_reason::Failed{failed}, false, "capture initialization failed: x", Set{failed}, true},
      {"failed blank", end_reason::Failed{blank}, false, kEndedWithError, Set{blank}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop(settings_with(DisplayMode::Mirror, true));
    loop.ready(2);  // auto-starts
    // Auto-start is on, so ready() has already begun a session and the token exists without a
    // StartSession command.
    const auto token = *loop.core.session_token();
    loop.outcome(so::Started{nullptr, token, 2, nullptr});
    // Leaving this report out keeps the session in its startup stage, which is what separates the
    // two disconnected rows.
    if (!c.before_video) loop.report(session_report::VideoStarted{token});
    auto fx = loop.report(session_report::Ended{token, c.reason});
    ASSERT_EQ(all_of<effect::Teardown>(fx).size(), 1u);
    EXPECT_EQ(all_of<effect::Teardown>(fx)[0]->notify_tablet, c.notify);
    EXPECT_EQ(loop.last(), st(c.text, c.issue, std::nullopt, C::Disconnected, P::IpadUsbOnly));
    // The setting is still on, yet no automatic start is pending after the end: the setting and
    // the pending flag are separate things.
    EXPECT_EQ(loop.core.auto_start_pending(), false);  // cleared by the start itself
    // A late report of the ended session counts no more.
    EXPECT_TRUE(loop.report(session_report::VideoStarted{token}).empty());
  }
}

TEST(WorkerCore, StaleOutcomesAreDiscardedAndTheirLeaseReleased) {
  Loop loop;
  loop.ready(3);
  auto fx = loop.command(wc::StartSession{loop.settings->get()});
  const auto first = all_of<effect::SpawnStart>(fx).at(0)->request;
  // The user stops before the streams are open: the start is cancelled.
  fx = loop.command(wc::StopSession{});
  // The flag is shared, so the copied request sees the core set it, and so can whoever is still
  // working on the start.
  EXPECT_TRUE(first.cancel->load());
  EXPECT_TRUE(has<effect::AbortStart>(fx));
  EXPECT_FALSE(has<effect::Teardown>(fx));  // no session yet
  EXPECT_EQ(loop.last().text, kStopped);

  int released = 0;
  // A start can finish although it was cancelled, so the lease arrives after the stop. The core
  // hands it out in a DiscardStarted effect and keeps nothing of it.
  fx = loop.outcome(so::Started{nullptr, first.token, 3, std::make_unique<Stub>(&released)});
  ASSERT_EQ(all_of<effect::DiscardStarted>(fx).size(), 1u);
  EXPECT_FALSE(loop.core.has_session());
  fx.clear();  // the discarded effect owned the lease
  EXPECT_EQ(released, 1);

  // A stale failure is silent.
  const auto n = loop.published.size();
  // Unlike a late success, a late failure carries nothing to release, so it yields no effects at
  // all.
  EXPECT_TRUE(loop.outcome(so::Failed{SessionIssue::make(K::GenericError, "x"), first.token, std::nullopt}).empty());
  EXPECT_EQ(loop.published.size(), n);

  // A Started whose token is not the current one, while another start runs.
  loop.standby(sr::Ready{loop.core.generation(), 3, "iPad", std::nullopt});
  fx = loop.command(wc::StartSession{loop.settings->get()});
  const auto second = all_of<effect::SpawnStart>(fx).at(0)->request;
  // Tokens are not reused, which lets the core tell the two starts apart although both concern
  // device 3.
  EXPECT_NE(second.token, first.token);
  fx = loop.outcome(so::Started{nullptr, first.token, 3, nullptr});
  EXPECT_TRUE(has<effect::DiscardStarted>(fx));
  // Discarding the old outcome must leave the running start untouched, so its own outcome still
  // builds a session.
  fx = loop.outcome(so::Started{nullptr, second.token, 3, nullptr});
  EXPECT_TRUE(has<effect::BuildSession>(fx));
}

TEST(WorkerCore, StartFailureShowsTheIssueAndProbesAgain) {
  // The driver is present at first, so the start gets past the driver check; the failure then
  // comes from the start itself.
  Loop loop(settings_with(DisplayMode::Extend, false));
  loop.ready(5);
  auto fx = loop.command(wc::StartSession{loop.settings->get()});
  const auto token = all_of<effect::SpawnStart>(fx).at(0)->request.token;
  const auto issue = SessionIssue::make(K::ExtendDriverMissing, "driver gone");
  fx = loop.outcome(so::Failed{issue, token, false});
  // The false for the driver is the outcome's last field. The driver callback would still answer
  // true here.
  EXPECT_EQ(loop.last(), st("driver gone", Set{issue}, false, C::Disconnected, P::IpadUsbOnly));
  EXPECT_TRUE(has<effect::SpawnProbe>(fx));
  EXPECT_FALSE(loop.core.timer_armed(WorkerTimer::Decode));

  // The failure dropped the tablet back to IpadUsbOnly, so it must report ready to the new probe
  // before another start is possible.
  loop.standby(sr::Ready{loop.core.generation(), 5, "iPad", std::nullopt});
  fx = loop.command(wc::StartSession{loop.settings->get()});
  const auto t2 = all_of<effect::SpawnStart>(fx).at(0)->request.token;
  // A blank message is replaced by kFailedToStart, as a blank end reason is by kEndedWithError.
  loop.outcome(so::Failed{SessionIssue::make(K::VideoRefused, " "), t2, std::nullopt});
  EXPECT_EQ(loop.last().text, kFailedToStart);
}

TEST(WorkerCore, DecodeTimeoutCancelsTheStart) {
  Loop loop;
  loop.ready(1);
  auto fx = loop.command(wc::StartSession{loop.settings->get()});
  const auto req = all_of<effect::SpawnStart>(fx).at(0)->request;
  // No outcome has arrived yet, so there is no session to tear down; the timeout has to cancel the
  // pending start.
  fx = loop.fire(WorkerTimer::Decode);
  EXPECT_TRUE(req.cancel->load());
  EXPECT_TRUE(has<effect::AbortStart>(fx));
  EXPECT_EQ(loop.last(), st(kDecodeTimeout, Set{SessionIssue::make(K::SessionTimeout, kDecodeTimeout)},
                            std::nullopt, C::Disconnected, P::IpadUsbOnly));
  EXPECT_FALSE(loop.core.session_token());

  // Once streaming, a decode timer that still fires does nothing.
  Loop streaming;
  streaming.streaming(1);
  const auto n = streaming.published.size();
  // An expiry may already be on its way when the timer is disarmed, so the core must ignore it and
  // not end the session.
  EXPECT_TRUE(streaming.fire(WorkerTimer::Decode).empty());
  EXPECT_EQ(streaming.published.size(), n);
}

TEST(WorkerCore, TwoTabletsProbeTheLowestIdAndDropTheGoneName) {
  Loop loop;
  loop.listen(le::Attached{tablet(7)});
  EXPECT_EQ(loop.core.probed_device(), 7);
  // Kept for the end of this part, when 7 is probed again under another generation.
  const auto first_probe_of_7 = loop.core.generation();
  loop.standby(sr::Ready{loop.core.generation(), 7, "iPad mini", std::nullopt});
  EXPECT_EQ(loop.presence.get().device_name, "iPad mini");

  auto fx = loop.listen(le::Attached{tablet(3)});
  // The lower id takes over although 7 was already ready: 3 comes before 7, so the phase falls
  // back until 3 answers.
  EXPECT_EQ(loop.core.probed_device(), 3);
  EXPECT_TRUE(has<effect::StopProbe>(fx));
  EXPECT_EQ(loop.last().phase, P::IpadUsbOnly);
  // The old probe's report carries an old generation; the other tablet's is not the chosen one.
  const auto n = loop.published.size();
  loop.standby(sr::Ready{loop.core.generation() - 1, 7, "iPad mini", std::nullopt});
  // This one has the current generation but the wrong device, so the generation check alone would
  // let it through.
  loop.standby(sr::Failed{loop.core.generation(), 7, "x", false});
  EXPECT_EQ(loop.published.size(), n);

  loop.standby(sr::Ready{loop.core.generation(), 3, "iPad Pro 11-inch", std::nullopt});
  EXPECT_EQ(loop.presence.get().device_name, "iPad Pro 11-inch");

  // A third tablet with a higher id leaves the ready one's probe and phase alone.
  const auto published = loop.published.size();
  fx = loop.listen(le::Attached{tablet(8)});
  // 8 is above the chosen 3, so the choice stands. Restarting the probe here would throw away a
  // readiness already reached.
  EXPECT_FALSE(has<effect::StopProbe>(fx));
  EXPECT_FALSE(has<effect::SpawnProbe>(fx));
  EXPECT_EQ(loop.core.phase(), P::IpadReady);
  EXPECT_EQ(loop.published.size(), published);
  EXPECT_EQ(loop.presence.get().attached_count, 3u);
  loop.listen(le::Detached{8});

  // Detaching the chosen one moves the probe; its name goes with it, and
  // the other's (known from before) comes back.
  fx = loop.listen(le::Detached{3});
  EXPECT_EQ(loop.core.probed_device(), 7);
  EXPECT_EQ(loop.presence.get().attached_count, 1u);
  // Names are remembered per tablet, so 7's is shown at once, before its new probe has answered.
  EXPECT_EQ(loop.presence.get().device_name, "iPad mini");
  EXPECT_EQ(loop.last(), st(kDetected, ClearIfKind{K::UsbmuxUnavailable}, std::nullopt, C::Disconnected, P::IpadUsbOnly));
  EXPECT_TRUE(has<effect::WakeWindow>(fx));
  // A late report of 7's first probe, though 7 is the chosen tablet again.
  EXPECT_TRUE(loop.standby(sr::Ready{first_probe_of_7, 7, "iPad mini", std::nullopt}).empty());
  // The device id matched, so the old generation is what kept this report from making the tablet
  // ready.
  EXPECT_EQ(loop.core.phase(), P::IpadUsbOnly);

  // A tablet without a name yet: the gone tablet's name is not shown for it.
  Loop fresh;
  fresh.listen(le::Attached{tablet(1)});
  fresh.listen(le::Attached{tablet(2)});
  fresh.standby(sr::Ready{fresh.core.generation(), 1, "iPad Air", std::nullopt});
  fresh.listen(le::Detached{1});
  EXPECT_EQ(fresh.presence.get().attached_count, 1u);
  // Tablet 2 has not answered a probe, so the name is empty; keeping "iPad Air" would describe a
  // tablet that is no longer there.
  EXPECT_FALSE(fresh.presence.get().device_name);
  EXPECT_EQ(fresh.core.probed_device(), 2);

  // Detaching the last one.
  fx = fresh.listen(le::Detached{2});
  EXPECT_EQ(fresh.last(), st(kWaitingForIpad, ClearIfKind{K::UsbmuxUnavailable}, std::nullopt, C::Disconnected, P::NoIpad));
  EXPECT_FALSE(fresh.core.probed_device());
  // The last field stays true: the tablets are gone but usbmuxd still runs. After a lost Listen
  // connection it is false.
  EXPECT_EQ(fresh.presence.get(), (DevicePresence{std::nullopt, 0, std::nullopt, true}));
}

// Whether teardown tells the tablet: not when the link is known gone.
TEST(WorkerCore, NotifyTabletByCause) {
  {
    Loop loop;
    loop.streaming(1);
    auto fx = loop.listen(le::Detached{1});
    EXPECT_FALSE(all_of<effect::Teardown>(fx).at(0)->notify_tablet);
    // Because a session ended, the status clears a MirrorFallback; a detach without a session
    // clears UsbmuxUnavailable instead.
    EXPECT_EQ(loop.last(), st(kWaitingForIpad, ClearIfKind{K::MirrorFallback}, std::nullopt, C::Disconnected, P::NoIpad));
    EXPECT_TRUE(has<effect::WakeWindow>(fx));
  }
  {
    Loop loop;
    // Tablet 9 is attached first and 1 then takes over as the lower id, so the session runs on 1
    // with 9 left as the next choice.
    loop.listen(le::Attached{tablet(9)});
    loop.streaming(1);
    auto fx = loop.listen(le::Detached{1});
    EXPECT_FALSE(all_of<effect::Teardown>(fx).at(0)->notify_tablet);
    // With another tablet present the text names the disconnection and the phase is IpadUsbOnly,
    // not NoIpad.
    EXPECT_EQ(loop.last(), st(kDeviceDisconnected, ClearIfKind{K::MirrorFallback}, std::nullopt, C::Disconnected,
                              P::IpadUsbOnly));
    EXPECT_EQ(loop.core.probed_device(), 9);
  }
  {
    Loop loop;
    loop.streaming(1);
    // Without usbmuxd there is no way to the tablet, even if its cable is still in.
    auto fx = loop.listen(le::Lost{});
    EXPECT_FALSE(all_of<effect::Teardown>(fx).at(0)->notify_tablet);
  }
  {
    Loop loop;
    loop.streaming(1);
    auto fx = loop.command(wc::Suspend{});
    EXPECT_TRUE(all_of<effect::Teardown>(fx).at(0)->notify_tablet);
  }
}

TEST(WorkerCore, StartSessionWithoutAReadyTablet) {
  Loop loop;
  loop.listen(le::Attached{tablet(1)});
  auto fx = loop.command(wc::StartSession{settings_with(DisplayMode::Mirror, false)});
  EXPECT_FALSE(has<effect::SpawnStart>(fx));
  // The status has no text and keeps the issue, so the window's present message stays; it just
  // brings the driver's state up to date.
  EXPECT_EQ(loop.last(), st(std::nullopt, Keep{}, true, C::Disconnected, P::IpadUsbOnly));
  // Every press is answered, even with the same status as before.
  const auto n = loop.published.size();
  loop.command(wc::StartSession{settings_with(DisplayMode::Mirror, false)});
  EXPECT_EQ(loop.published.size(), n + 1);

  // Extend without the driver: the issue is set, still no start.
  loop.driver = false;
  // The mode in the command decides: this loop was built with Mirror, yet the driver is required.
  loop.command(wc::StartSession{settings_with(DisplayMode::Extend, false)});
  EXPECT_EQ(loop.last(), st(std::nullopt, Set{SessionIssue::make(K::ExtendDriverMissing, kDriverMissing)}, false,
                            C::Disconnected, P::IpadUsbOnly));
}

TEST(WorkerCore, DriverGateRefusesExtendWithoutTheDriver) {
  Loop loop(settings_with(DisplayMode::Extend, false));
  loop.driver = false;
  // A missing driver does not keep the tablet from becoming ready. The check is made at the start,
  // which is why Mirror can still begin below.
  loop.ready(1);
  EXPECT_EQ(loop.last().extend_driver_installed, false);
  auto fx = loop.command(wc::StartSession{loop.settings->get()});
  EXPECT_FALSE(has<effect::SpawnStart>(fx));
  // The phase stays IpadReady, so the user can try again without waiting for a new probe.
  EXPECT_EQ(loop.last(), st(kDriverMissing, Set{SessionIssue::make(K::ExtendDriverMissing, kDriverMissing)}, false,
                            C::Disconnected, P::IpadReady));
  // Mirror needs no driver.
  fx = loop.command(wc::StartSession{settings_with(DisplayMode::Mirror, false)});
  EXPECT_TRUE(has<effect::SpawnStart>(fx));
}

TEST(WorkerCore, AutoStartWaitsForALateDriver) {
  // The driver is looked for every 2 s. One that appears at 10 s is found by the fifth tick; one
  // that appears at 31 s could first be seen by the sixteenth, at 32 s, and by then no start may
  // follow.
  for (const auto late : {10s, 31s}) {
    SCOPED_TRACE(late.count());
    Loop loop(settings_with(DisplayMode::Extend, true));
    loop.driver = false;
    loop.listen(le::Attached{tablet(1)});
    EXPECT_EQ(armed_for(loop.standby(sr::Ready{loop.core.generation(), 1, "iPad", std::nullopt}), WorkerTimer::AutoStart),
              2s);
    bool started = false;
    std::chrono::milliseconds started_at{0};
    // The timer fires once per arming, so the loop goes on only while the core keeps arming it.
    // The limit of 20 ticks, 40 s, stops a core that never gives up.
    for (int tick = 1; tick <= 20 && loop.core.timer_armed(WorkerTimer::AutoStart); ++tick) {
      loop.now = std::chrono::milliseconds(2000 * tick);
      loop.driver = loop.now >= late;
      auto fx = loop.fire(WorkerTimer::AutoStart);
      if (loop.core.timer_armed(WorkerTimer::AutoStart)) EXPECT_EQ(armed_for(fx, WorkerTimer::AutoStart), 2s);
      if (has<effect::SpawnStart>(fx)) {
        started = true;
        started_at = loop.now;
        const auto& p = all_of<effect::Publish>(fx);
        ASSERT_GE(p.size(), 2u);
        // Finding the driver is published before the start, so the missing-driver issue is cleared
        // while the tablet still shows as ready.
        EXPECT_EQ(p[0]->status, st(kReady, ClearIfKind{K::ExtendDriverMissing}, true, C::Disconnected, P::IpadReady));
        EXPECT_EQ(p[1]->status.text, kConnecting);
      }
    }
    if (late == 10s) {
      EXPECT_TRUE(started);
      EXPECT_EQ(started_at, 10s);
    } else {
      EXPECT_FALSE(started);
      // Giving up ends the wait and not the readiness, so the user can still start by hand.
      EXPECT_EQ(loop.core.phase(), P::IpadReady);
    }
    EXPECT_FALSE(loop.core.timer_armed(WorkerTimer::AutoStart));
  }
}

// Stop also calls off an automatic start that waits for the driver.
TEST(WorkerCore, StopCancelsAPendingAutoStart) {
  Loop loop(settings_with(DisplayMode::Extend, true));
  loop.driver = false;
  loop.ready(1);
  ASSERT_TRUE(loop.core.timer_armed(WorkerTimer::AutoStart));
  loop.command(wc::StopSession{});
  EXPECT_FALSE(loop.core.timer_armed(WorkerTimer::AutoStart));
  // The driver arrives after the stop, so nothing but the cancelled automatic start stands in the
  // way of a session.
  loop.driver = true;
  // Losing standby and regaining it gives the core a fresh readiness report, the event that would
  // trigger a pending automatic start.
  loop.standby(sr::Lost{loop.core.generation(), 1});
  auto fx = loop.standby(sr::Ready{loop.core.generation(), 1, "iPad", std::nullopt});
  EXPECT_FALSE(has<effect::SpawnStart>(fx));
  EXPECT_EQ(loop.core.phase(), P::IpadReady);
}

TEST(WorkerCore, AutoStartInMirrorStartsOnReady) {
  Loop loop(settings_with(DisplayMode::Mirror, true));
  loop.listen(le::Attached{tablet(1)});
  // ready() drops the effects of its report, so the steps are written out here to look at them.
  auto fx = loop.standby(sr::Ready{loop.core.generation(), 1, "iPad", std::nullopt});
  EXPECT_TRUE(has<effect::SpawnStart>(fx));
  EXPECT_FALSE(loop.core.auto_start_pending());
}

TEST(WorkerCore, SuspendDuringStartAndResume) {
  Loop loop(settings_with(DisplayMode::Mirror, true));
  loop.ready(1);  // auto-started
  ASSERT_EQ(loop.core.phase(), P::Starting);
  // Taken before the suspend, which ends the start. The pointer shares the flag, so it can still
  // be read afterwards.
  const auto cancel = loop.core.start_cancel();
  auto fx = loop.command(wc::Suspend{});
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(has<effect::AbortStart>(fx));
  EXPECT_EQ(loop.last(), st(kSuspended, ClearIfKind{K::MirrorFallback}, std::nullopt, C::Disconnected, P::NoIpad));
  // The start had used up the pending flag; suspending sets it again, so the session returns after
  // the resume.
  EXPECT_TRUE(loop.core.auto_start_pending());
  EXPECT_TRUE(loop.command(wc::Suspend{}).empty());  // twice: nothing

  // Reports of the old probe while suspended.
  EXPECT_TRUE(loop.standby(sr::Ready{loop.core.generation(), 1, "iPad", std::nullopt}).empty());

  fx = loop.command(wc::Resume{});
  EXPECT_TRUE(has<effect::RestartListen>(fx));
  EXPECT_EQ(loop.last(), st(kWaitingForIpad, ClearIfKind{K::UsbmuxUnavailable}, std::nullopt, C::Disconnected, P::NoIpad));
  EXPECT_TRUE(loop.command(wc::Resume{}).empty());  // without Suspend: nothing

  // The tablet has to be attached anew, since suspending left the phase at NoIpad and the Listen
  // connection is restarted.
  loop.listen(le::Attached{tablet(1)});
  fx = loop.standby(sr::Ready{loop.core.generation(), 1, "iPad", std::nullopt});
  EXPECT_TRUE(has<effect::SpawnStart>(fx));  // back by itself
}

TEST(WorkerCore, UsbmuxdAvailabilityStatusesOncePerTransition) {
  Loop loop;
  loop.listen(le::Unavailable{});
  loop.listen(le::Unavailable{});
  ASSERT_EQ(loop.published.size(), 1u);
  // The text and the issue carry the same message, and the phase is NoIpad since no tablet can be
  // seen without the service.
  EXPECT_EQ(loop.last(), st(kUsbmuxUnavailable, Set{SessionIssue::make(K::UsbmuxUnavailable, kUsbmuxUnavailable)},
                            std::nullopt, C::Disconnected, P::NoIpad));
  EXPECT_FALSE(loop.presence.get().usbmuxd_running);
  loop.listen(le::Connected{});
  loop.listen(le::Connected{});
  ASSERT_EQ(loop.published.size(), 2u);
  EXPECT_EQ(loop.last(), st(kWaitingForIpad, ClearIfKind{K::UsbmuxUnavailable}, std::nullopt, C::Disconnected, P::NoIpad));
  EXPECT_TRUE(loop.presence.get().usbmuxd_running);
}

TEST(WorkerCore, LostListenSaysTheServiceIsGone) {
  // Without a session the status said "ready" while usbmuxd was gone.
  Loop loop;
  loop.ready(1);
  auto fx = loop.listen(le::Lost{});
  EXPECT_EQ(loop.last(), st(kUsbmuxUnavailable, Set{SessionIssue::make(K::UsbmuxUnavailable, kUsbmuxUnavailable)},
                            std::nullopt, C::Disconnected, P::NoIpad));
  EXPECT_TRUE(has<effect::StopProbe>(fx));
  // The presence is emptied too, for no Detached event follows for a tablet when the connection
  // itself is lost.
  EXPECT_EQ(loop.presence.get(), (DevicePresence{std::nullopt, 0, std::nullopt, false}));
  loop.listen(le::Unavailable{});  // the supervisor's retries say nothing more
  // The three are detected, ready and unavailable; the repeated Unavailable adds none.
  EXPECT_EQ(loop.published.size(), 3u);
  loop.listen(le::Connected{});
  EXPECT_EQ(loop.last().text, kWaitingForIpad);

  Loop streaming;
  streaming.streaming(1);
  streaming.listen(le::Lost{});
  // With a session running, the end result is the same text: the missing service outranks the
  // ended session.
  EXPECT_EQ(streaming.last().text, kUsbmuxUnavailable);
  EXPECT_EQ(streaming.last().phase, P::NoIpad);
}

TEST(WorkerCore, SameStatusIsPublishedOnce) {
  Loop loop;
  loop.listen(le::Attached{tablet(1)});
  loop.standby(sr::Failed{loop.core.generation(), 1, "Timed out waiting for iPad standby identity", false});
  loop.standby(sr::Failed{loop.core.generation(), 1, "Timed out waiting for iPad standby identity", false});
  // One for the attach and one for the two equal failures.
  EXPECT_EQ(loop.published.size(), 2u);
  // A link error sets the issue.
  loop.standby(sr::Failed{loop.core.generation(), 1, "usbmuxd error: x", true});
  EXPECT_EQ(loop.last(), st("usbmuxd error: x", Set{SessionIssue::make(K::UsbmuxUnavailable, "usbmuxd error: x")},
                            std::nullopt, C::Disconnected, P::IpadUsbOnly));
  loop.standby(sr::Lost{loop.core.generation(), 1});
  // Keep leaves the link issue in place: losing standby says nothing about whether usbmuxd
  // recovered.
  EXPECT_EQ(loop.last(), st(kWaitingForStandby, Keep{}, std::nullopt, C::Disconnected, P::IpadUsbOnly));
  // StopSession clears the last status, so the same one goes out again.
  const auto n = loop.published.size();
  loop.command(wc::StopSession{});
  loop.command(wc::StopSession{});
  // No session runs, so each stop publishes a single status. Without the clearing, the second
  // would be dropped as a repeat.
  EXPECT_EQ(loop.published.size(), n + 2);
}

TEST(WorkerCore, UpdateSettings) {
  {  // switched to Extend during a start without the driver: the start is cancelled
    Loop loop;
    loop.ready(1);
    auto fx = loop.command(wc::StartSession{loop.settings->get()});
    const auto req = all_of<effect::SpawnStart>(fx).at(0)->request;
    // Removed only after the Mirror start has begun, so the switch to Extend is what asks for it.
    loop.driver = false;
    fx = loop.command(wc::UpdateSettings{settings_with(DisplayMode::Extend, false)});
    EXPECT_TRUE(req.cancel->load());
    EXPECT_EQ(loop.last().text, kStopped);
    EXPECT_FALSE(loop.core.session_token());
  }
  {  // with a session: applied, or a stop when Extend cannot be had
    Loop loop;
    loop.streaming(1);
    auto fx = loop.command(wc::UpdateSettings{settings_with(DisplayMode::Mirror, true)});
    // The running session takes the new settings over; a switch of auto-start needs no restart.
    EXPECT_EQ(all_of<effect::ApplySettings>(fx).size(), 1u);
    loop.driver = false;
    fx = loop.command(wc::UpdateSettings{settings_with(DisplayMode::Extend, true)});
    // Here a session exists, so it is torn down, where the case above merely cancels a start.
    EXPECT_TRUE(has<effect::Teardown>(fx));
    EXPECT_EQ(loop.last().text, kStopped);
  }
  {  // auto-start switched on while the tablet is ready
    Loop loop;
    loop.ready(1);
    auto fx = loop.command(wc::UpdateSettings{settings_with(DisplayMode::Mirror, true)});
    // The tablet was ready before the change, so the core must act on the settings themselves; no
    // further readiness report would come.
    EXPECT_TRUE(has<effect::SpawnStart>(fx));
  }
}

TEST(WorkerCore, ShutdownAcknowledgesAndEnds) {
  {  // a tablet but no session: the tablet is told we go
    Loop loop;
    loop.ready(4);
    auto [tx, rx] = async::oneshot<std::monostate>();
    auto fx = loop.command(wc::Shutdown{std::move(tx)});
    ASSERT_EQ(all_of<effect::NotifyTabletOnExit>(fx).size(), 1u);
    EXPECT_EQ(all_of<effect::NotifyTabletOnExit>(fx)[0]->device.device_id, 4);
    EXPECT_TRUE(has<effect::StopListen>(fx));
    ASSERT_GE(index_of<effect::NotifyTabletOnExit>(fx), 0);
    // Effects are meant to be carried out in list order, so the tablet is told before the
    // acknowledgement lets the caller go on.
    EXPECT_LT(index_of<effect::NotifyTabletOnExit>(fx), index_of<effect::Acknowledge>(fx));
    // End has to be last, or the effects behind it would belong to a loop that is already over.
    EXPECT_TRUE(std::holds_alternative<effect::End>(fx.back()));
    EXPECT_TRUE(loop.listen(le::Connected{}).empty());  // nothing after the end
  }
  {  // with a session: it is torn down instead
    Loop loop;
    loop.streaming(4);
    auto [tx, rx] = async::oneshot<std::monostate>();
    auto fx = loop.command(wc::Shutdown{std::move(tx)});
    // Teardown already has a way to tell the tablet, so a separate notice would be a second one.
    EXPECT_FALSE(has<effect::NotifyTabletOnExit>(fx));
    // Acknowledged only once the session is down: the window's wait ends the runtime.
    ASSERT_GE(index_of<effect::Teardown>(fx), 0);
    EXPECT_LT(index_of<effect::Teardown>(fx), index_of<effect::Acknowledge>(fx));
  }
  {  // the Listen channel closing ends the loop without acknowledgement
    Loop loop;
    auto fx = loop.listen(le::Closed{});
    // Nobody asked for this end, so there is no sender to answer.
    EXPECT_FALSE(has<effect::Acknowledge>(fx));
    EXPECT_TRUE(has<effect::End>(fx));
  }
}

TEST(WorkerCore, SessionIdentityUpdatesPresence) {
  Loop loop;
  const auto token = loop.streaming(1);
  // The values differ from those ready() reported, 2732 by 2048, so the checks show that the
  // session's identity replaces the probe's.
  loop.report(session_report::Identity{token, "iPad Pro 13-inch (M4)", ScreenSize{2752, 2064}});
  EXPECT_EQ(loop.presence.get().device_name, "iPad Pro 13-inch (M4)");
  EXPECT_EQ(loop.presence.get().screen_size, (ScreenSize{2752, 2064}));
  // A settings change of the session becomes the worker's.
  loop.report(session_report::SettingsChanged{token, settings_with(DisplayMode::Mirror, true)});
  // The loop began with auto-start off, so true can only come from the session's report.
  EXPECT_TRUE(loop.settings->get().auto_start_session);
}

}  // namespace
}  // namespace slatewing::host
