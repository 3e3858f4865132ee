// The session start road: its tables, and whole attempts against the
// simulated usbmuxd and tablet app.

#include "host/worker/start_road.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/testing/virtual_clock.hpp"
#include "host/worker/tests/test_ports.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using transport::TransportError;
using K = SessionIssueKind;
using VdKind = capture::VirtualDisplayError::Kind;

// Covers both the choice of size and the turn. An unusable screen falls back to the profile before
// the turn, so 16385x2048 with Portrait gives 1668x2388, the turned profile. Auto keeps the order
// of the sides as reported, and 120 comes through in every case.
TEST(StartRoad, ExtendMode) {
  const ExtendMode profile{2388, 1668, 120};
  struct Case {
    std::optional<ScreenSize> screen;
    ExtendOrientation orientation;
    ExtendMode want;
  };
  const Case cases[] = {
      {ScreenSize{2732, 2048}, ExtendOrientation::Portrait, {2048, 2732, 120}},
      {ScreenSize{2732, 2048}, ExtendOrientation::Landscape, {2732, 2048, 120}},
      {ScreenSize{2048, 2732}, ExtendOrientation::Landscape, {2732, 2048, 120}},
      {ScreenSize{2048, 2732}, ExtendOrientation::Auto, {2048, 2732, 120}},
      {ScreenSize{1, 2048}, ExtendOrientation::Auto, {2388, 1668, 120}},
      {ScreenSize{16385, 2048}, ExtendOrientation::Portrait, {1668, 2388, 120}},
      {ScreenSize{2, 16384}, ExtendOrientation::Auto, {2, 16384, 120}},
      {std::nullopt, ExtendOrientation::Auto, {2388, 1668, 120}},
  };
  for (const auto& c : cases) EXPECT_EQ(extend_mode_for(profile, c.screen, c.orientation), c.want);
}

// Among these errors only a refusal looks at the port: the connect_failed entry also names the
// control port and still gives the generic issue.
TEST(StartRoad, IssueKindOfATransportError) {
  struct Case {
    TransportError error;
    K want;
  };
  const Case cases[] = {
      {TransportError::io_timeout("usbmuxd connect timed out"), K::UsbmuxUnavailable},
      {TransportError::usbmuxd("usbmuxd error: bad reply"), K::UsbmuxUnavailable},
      {TransportError::connect_refused(transport::kVideoPort, 3), K::VideoRefused},
      {TransportError::connect_refused(transport::kControlPort, 3), K::ControlRefused},
      {TransportError::protocol(protocol::WireError{}), K::GenericError},
      {TransportError::disconnected(), K::GenericError},
      {TransportError::device_not_found(4, 2), K::GenericError},
      {TransportError::connect_failed(transport::kControlPort, 5), K::GenericError},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_kind_for(c.error), c.want) << c.error.debug();
}

// Checks that an activation's results map to the three steps: go on, finish in silence, or fail
// with an issue. Pointers are passed, so the results must be named values that outlive the call.
TEST(StartRoad, ActivationOutcomes) {
  using namespace activation_step;
  const ActivateResult ok = ExtendLeasePtr(std::make_unique<ExtendLease>());
  EXPECT_TRUE(std::holds_alternative<GoOn>(activation_step_for(&ok, nullptr)));

  const ActivateResult cancelled = fail(capture::VirtualDisplayError{VdKind::Cancelled, {}});
  EXPECT_TRUE(std::holds_alternative<Finish>(activation_step_for(&cancelled, nullptr)));

  struct Case {
    capture::VirtualDisplayError error;
    K kind;
    std::string text;
    // False only for the missing driver; nullopt where the failure tells nothing about it.
    std::optional<bool> driver;
  };
  const Case cases[] = {
      {{VdKind::DriverNotInstalled, {}}, K::ExtendDriverMissing, start_text::kDriverNotInstalled, false},
      {{VdKind::ConnectFailed, "pipe busy"},
       K::DriverActivationFailed,
       "Extend virtual display failed (pipe busy) — verify Slatewing Orlen Virtual Display is OK in Device "
       "Manager or switch to Mirror mode",
       std::nullopt},
      {{VdKind::MonitorArrivalTimeout, {}}, K::DriverActivationFailed, start_text::kArrivalTimeout, std::nullopt},
  };
  for (const auto& c : cases) {
    const ActivateResult r = fail(c.error);
    auto step = activation_step_for(&r, nullptr);
    auto* f = std::get_if<Fail>(&step);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->issue, SessionIssue::make(c.kind, c.text));
    EXPECT_EQ(f->extend_driver_installed, c.driver);
  }
  // A job that ended abnormally has a description but no result. "panicked" must not appear in the
  // issue, which carries the fixed text.
  const std::string failure = "panicked";
  auto step = activation_step_for(nullptr, &failure);
  ASSERT_TRUE(std::holds_alternative<Fail>(step));
  EXPECT_EQ(std::get<Fail>(step).issue, SessionIssue::make(K::DriverActivationFailed, start_text::kActivationTaskFailed));
}

class StartRoadSim : public ::testing::Test {
 protected:
  static constexpr DeviceId kDevice = 1;

  StartRoadSim() {
    mux.attach(usbmux_sim::SimDevice{kDevice});
    mux.route_tablet(kDevice, tablet);
  }

  // Runs one attempt to its end; every outcome it sent.
  std::vector<SessionStartOutcome> run(bool extend, CancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = async::unbounded_channel<SessionStartOutcome>();
    SessionStartRequest req{"iPad Pro", cancel, 42, kDevice, ScreenSize{2732, 2048}, extend, ExtendOrientation::Portrait};
    // `releases` is left out, so each run gets a fresh LeaseReleases and does not wait for
    // monitors of an earlier run.
    StartRoad road{transport::UsbmuxClient(mux.endpoint()),
                   [this](UiEvent e) {
                     // The start notifies from a runtime thread while wait_text may be reading on
                     // the test's thread.
                     std::lock_guard lock(mutex);
                     if (auto* s = std::get_if<WorkerStatus>(&e)) {
                       texts.push_back(s->text.value_or(""));
                       statuses.push_back(*s);
                     }
                   },
                   &port, tx};
    auto done = rt.block_on(start_session(std::move(req), std::move(road)));
    EXPECT_TRUE(done.has_value());
    std::vector<SessionStartOutcome> out;
    while (true) {
      auto got = rx.try_recv();
      auto* v = std::get_if<SessionStartOutcome>(&got);
      // No outcome in the result means the queue has been read to its end.
      if (!v) break;
      out.push_back(std::move(*v));
    }
    return out;
  }

  // Polls for up to about 10 s, since releases run on the pool after the start has returned. The
  // final comparison is for equality, so a monitor released twice fails too.
  bool wait_released(int n) {
    for (int i = 0; i < 2000 && port.released->load() < n; ++i) std::this_thread::sleep_for(5ms);
    return port.released->load() == n;
  }
  // The lock is dropped before each sleep; holding it would block the very notification being
  // waited for.
  bool wait_text(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (std::find(texts.begin(), texts.end(), text) != texts.end()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  async::Runtime rt;
  usbmux_sim::UsbmuxSim mux;
  usbmux_sim::TabletSim tablet;
  testing::StandInPort port;
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<WorkerStatus> statuses;
};

// Without Extend the activation branch is skipped: no lease comes with the outcome, the port is
// not called, and the connecting text is the only status.
TEST_F(StartRoadSim, MirrorOpensBothStreamsWithoutActivation) {
  auto out = run(false);
  ASSERT_EQ(out.size(), 1u);
  auto* s = std::get_if<start_outcome::Started>(&out[0]);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, 42u);
  EXPECT_EQ(s->device_id, kDevice);
  EXPECT_FALSE(s->extend);
  ASSERT_TRUE(s->client);
  EXPECT_TRUE(tablet.wait_control_connections(1, 2s));
  s->client->shutdown();
  EXPECT_EQ(port.activations.load(), 0);
  EXPECT_EQ(texts, std::vector<std::string>{worker_text::kConnecting});
}

TEST_F(StartRoadSim, ExtendActivatesWithTheTurnedMode) {
  // Filled in by the activation on a pool thread and read only after run() has returned.
  ExtendMode seen{};
  port.activate = [&](ExtendMode m, CancelFlag) -> ActivateResult {
    seen = m;
    return ExtendLeasePtr(std::make_unique<testing::CountedLease>(port.released));
  };
  auto out = run(true);
  ASSERT_EQ(out.size(), 1u);
  auto* s = std::get_if<start_outcome::Started>(&out[0]);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->extend);
  // The request reports 2732x2048 with Portrait, so the sides are swapped. The 120 is not part of
  // the request; it comes from the port's display profile.
  EXPECT_EQ(seen, (ExtendMode{2048, 2732, 120}));
  EXPECT_EQ(texts, (std::vector<std::string>{start_text::kStartingDisplay, worker_text::kConnecting}));
  // Progress only: connecting, starting, nothing else changed.
  for (const auto& st : statuses) {
    EXPECT_EQ(st.connection, ConnectionState::Connecting);
    EXPECT_EQ(st.phase, SessionPhase::Starting);
    EXPECT_EQ(st.issue, IssueUpdate{issue_update::Keep{}});
    EXPECT_FALSE(st.extend_driver_installed);
  }
  s->client->shutdown();
  // The Started outcome owns the lease, so dropping the outcome is what releases the monitor here.
  out.clear();
  EXPECT_EQ(port.released->load(), 1);
}

// The monitor is released on the blocking pool, and only then does the
// start say it failed: a retry never meets the old monitor.
TEST_F(StartRoadSim, RefusedVideoPortReleasesTheActivationBeforeItFails) {
  // The fixture's own simulator routes both streams, so a second one is needed where only the
  // control stream can open.
  usbmux_sim::UsbmuxSim refusing;
  refusing.attach(usbmux_sim::SimDevice{kDevice});
  refusing.route(kDevice, transport::kControlPort, tablet.control_endpoint());  // video unrouted: refused
  // Drives the stalled release. It stands still until advanced, which gives the test a stretch of
  // time in which the monitor is surely still there.
  slatewing::testing::VirtualClock pipe;
  auto log = std::make_shared<testing::ReleaseLog>();
  port.activate = [&](ExtendMode, CancelFlag) -> ActivateResult {
    return ExtendLeasePtr(std::make_unique<testing::StallingLease>(pipe, log));
  };
  auto [tx, rx] = async::unbounded_channel<SessionStartOutcome>();
  SessionStartRequest req{std::nullopt, std::make_shared<std::atomic<bool>>(false), 7, kDevice, std::nullopt, true,
                          ExtendOrientation::Auto};
  StartRoad road{transport::UsbmuxClient(refusing.endpoint()), [](UiEvent) {}, &port, tx};
  auto task = rt.spawn(start_session(std::move(req), std::move(road)));
  // The refusal has been met and the release is running. The checks up to the clock's advance look
  // at this state.
  ASSERT_TRUE(log->wait_started(1));
  EXPECT_EQ(log->off_pool(), 0);
  // Gives a start that wrongly does not wait for the release time to finish and be caught.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(task.is_finished());
  EXPECT_EQ(rx.size(), 0u);  // nothing said while the monitor is still there
  pipe.advance(3s);
  ASSERT_TRUE(task.wait_for(10s).has_value());
  EXPECT_EQ(log->finished(), 1);
  auto got = rx.try_recv();
  auto* o = std::get_if<SessionStartOutcome>(&got);
  ASSERT_TRUE(o);
  auto* f = std::get_if<start_outcome::Failed>(o);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->issue.kind, K::VideoRefused);
  EXPECT_EQ(f->token, 7u);
  // A refused stream says nothing about the driver, so the field stays empty.
  EXPECT_FALSE(f->extend_driver_installed);
  ASSERT_TRUE(f->issue.detail);
  EXPECT_NE(f->issue.detail->find("24361"), std::string::npos);
}

TEST_F(StartRoadSim, CancelledAttemptsSendNothing) {
  // Cancelled while the activation runs, which then succeeds: released, silent.
  port.activate = [&](ExtendMode, CancelFlag cancel) -> ActivateResult {
    // The flag is raised inside the job, yet the job returns a monitor. The start takes the lease
    // first and checks the flag afterwards, so the lease's owner is there to release it.
    cancel->store(true);
    return ExtendLeasePtr(std::make_unique<testing::CountedLease>(port.released, port.released_off_pool));
  };
  EXPECT_TRUE(run(true).empty());
  // run() can return before the release is done, hence the wait.
  EXPECT_TRUE(wait_released(1));
  EXPECT_EQ(port.released_off_pool->load(), 0);
  // The connecting text is missing, so the attempt ended before it opened a stream.
  EXPECT_EQ(texts, std::vector<std::string>{start_text::kStartingDisplay});

  // Cancelled before it began: no status either.
  texts.clear();
  // The flag is up from the start. Both the Mirror and the Extend branch check it before their
  // first status.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(run(false, cancel).empty());
  EXPECT_TRUE(run(true, cancel).empty());
  EXPECT_TRUE(texts.empty());

  // The activation reports it was cancelled.
  port.activate = [](ExtendMode, CancelFlag) -> ActivateResult {
    // The flag stays down here, so the silence comes from the Cancelled result alone.
    return fail(capture::VirtualDisplayError{VdKind::Cancelled, {}});
  };
  EXPECT_TRUE(run(true).empty());
}

// Stopped while it connects, the start's task unwinds with the monitor in
// hand: released on the pool, nothing said.
TEST_F(StartRoadSim, AnAbortedStartReleasesItsMonitorOnThePool) {
  mux.set_connect_silent(true);  // the stream's Connect is never answered
  auto [tx, rx] = async::unbounded_channel<SessionStartOutcome>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  SessionStartRequest req{std::nullopt, cancel, 3, kDevice, std::nullopt, true, ExtendOrientation::Auto};
  StartRoad road{transport::UsbmuxClient(mux.endpoint()),
                 [this](UiEvent e) {
                   std::lock_guard lock(mutex);
                   if (auto* st = std::get_if<WorkerStatus>(&e)) texts.push_back(st->text.value_or(""));
                 },
                 &port, tx};
  auto task = rt.spawn(start_session(std::move(req), std::move(road)));
  // This text is sent only after the lease is held, so the abort below is sure to meet a start
  // that owns a monitor.
  ASSERT_TRUE(wait_text(worker_text::kConnecting));
  EXPECT_EQ(port.released->load(), 0);
  // Not what ends the start: it is stuck in a connect that reads no flag, and the abort unwinds
  // it.
  cancel->store(true);  // as the worker abandons a start
  task.abort();
  (void)task.wait_for(10s);
  // The release has to run although the coroutine that owned the lease is gone, and on the pool
  // instead of the thread that unwinds it.
  ASSERT_TRUE(wait_released(1));
  EXPECT_EQ(port.released_off_pool->load(), 0);
  EXPECT_EQ(rx.size(), 0u);
}

// The worker ended while the start connected: nobody takes the streams, and
// the monitor is released on the pool all the same.
TEST_F(StartRoadSim, AStartOutlivingTheWorkerReleasesItsMonitorOnThePool) {
  auto [tx, rx] = async::unbounded_channel<SessionStartOutcome>();
  // Closed before the start begins. The start looks at the channel only after connecting, so it
  // still opens the streams, then shuts the client down and keeps the lease for release.
  rx.close();
  SessionStartRequest req{std::nullopt, std::make_shared<std::atomic<bool>>(false), 5, kDevice, std::nullopt, true,
                          ExtendOrientation::Auto};
  StartRoad road{transport::UsbmuxClient(mux.endpoint()), [](UiEvent) {}, &port, tx};
  ASSERT_TRUE(rt.block_on(start_session(std::move(req), std::move(road))).has_value());
  // Shows that the attempt did reach the tablet, so the release below is not that of an activation
  // that failed early.
  EXPECT_TRUE(tablet.wait_control_connections(1, 10s));
  ASSERT_TRUE(wait_released(1));
  EXPECT_EQ(port.released_off_pool->load(), 0);
}

// A new activation waits until the monitor of an earlier start is gone.
TEST_F(StartRoadSim, AnExtendStartWaitsForTheMonitorStillBeingReleased) {
  slatewing::testing::VirtualClock pipe;
  auto log = std::make_shared<testing::ReleaseLog>();
  // Handed to the road below as its last member. Sharing this one object is what lets the start
  // see a release it did not begin itself.
  auto releases = std::make_shared<LeaseReleases>();
  // Returns at once while the release hangs on the virtual clock, as after a session that has just
  // ended.
  releases->release(rt.executor(), ExtendLeasePtr(std::make_unique<testing::StallingLease>(pipe, log)));
  ASSERT_TRUE(log->wait_started(1));
  auto [tx, rx] = async::unbounded_channel<SessionStartOutcome>();
  SessionStartRequest req{std::nullopt, std::make_shared<std::atomic<bool>>(false), 4, kDevice, std::nullopt, true,
                          ExtendOrientation::Auto};
  StartRoad road{transport::UsbmuxClient(mux.endpoint()),
                 [this](UiEvent e) {
                   std::lock_guard lock(mutex);
                   if (auto* st = std::get_if<WorkerStatus>(&e)) texts.push_back(st->text.value_or(""));
                 },
                 &port, tx, releases};
  auto task = rt.spawn(start_session(std::move(req), std::move(road)));
  // The start sends this text just before it waits for the earlier releases, so from here on it is
  // at that wait.
  ASSERT_TRUE(wait_text(start_text::kStartingDisplay));
  std::this_thread::sleep_for(50ms);
  // After 50 ms the port is still untouched; without the wait the activation would have run by
  // now.
  EXPECT_EQ(port.activations.load(), 0);
  pipe.advance(3s);
  ASSERT_TRUE(task.wait_for(10s).has_value());
  EXPECT_EQ(log->finished(), 1);
  // One activation, and only after the stalled release was let go by the advance.
  EXPECT_EQ(port.activations.load(), 1);
  auto got = rx.try_recv();
  auto* o = std::get_if<SessionStartOutcome>(&got);
  ASSERT_TRUE(o);
  auto* started = std::get_if<start_outcome::Started>(o);
  ASSERT_TRUE(started);
  // The client now belongs to the test, which ends its streams as a receiving worker would have
  // to.
  started->client->shutdown();
}

// The exception is caught inside the blocking job and comes back as text, so the start ends
// normally with a Failed outcome. "boom" goes to the log, and the issue shows the fixed text.
TEST_F(StartRoadSim, ActivationThatThrowsFails) {
  port.activate = [](ExtendMode, CancelFlag) -> ActivateResult { throw std::runtime_error("boom"); };
  auto out = run(true);
  ASSERT_EQ(out.size(), 1u);
  auto* f = std::get_if<start_outcome::Failed>(&out[0]);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->issue, SessionIssue::make(K::DriverActivationFailed, start_text::kActivationTaskFailed));
}

}  // namespace
}  // namespace slatewing::host
