// The standby probe against the simulated usbmuxd and tablet app, and the
// presence fold.

#include <gtest/gtest.h>

#include "host/worker/standby_probe.hpp"

#include <thread>

#include "base/testing/virtual_clock.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using usbmux_sim::TabletSim;

// Tries both edges of the accepted range: 2 and 16384 pass, 1 and 16385 do not. One bad side drops
// the whole size, while the rest of the report is still filled in.
TEST(StandbyProbe, ReadyReport) {
  auto r = ready_report(3, 9, "iPad14,1", protocol::IdentitySize{2388, 1668});
  EXPECT_EQ(r.generation, 3u);
  EXPECT_EQ(r.device_id, 9);
  EXPECT_NE(r.model_name, "iPad");  // a known model
  EXPECT_EQ(r.screen_size, (ScreenSize{2388, 1668}));
  EXPECT_EQ(ready_report(0, 0, "iPad99,9", std::nullopt).model_name, "iPad");
  EXPECT_FALSE(ready_report(0, 0, "iPad14,1", protocol::IdentitySize{16385, 1668}).screen_size);
  EXPECT_FALSE(ready_report(0, 0, "iPad14,1", protocol::IdentitySize{2388, 1}).screen_size);
  EXPECT_EQ(ready_report(0, 0, "iPad14,1", protocol::IdentitySize{2, 16384}).screen_size, (ScreenSize{2, 16384}));
}

// Folds the attached devices, the known names and the sizes into one presence value. Names are
// looked up by the device's text key ("A"), sizes by its numeric id (2), so a device can have one
// without the other.
TEST(StandbyProbe, PresenceFold) {
  SharedPresence presence;
  std::map<DeviceId, AttachedDevice> attached;
  std::map<std::string, std::string> names{{"A", "iPad Air"}};
  std::map<DeviceId, ScreenSize> sizes{{2, ScreenSize{10, 20}}};
  // Nothing is attached, so the names and sizes already known must not show up.
  refresh_presence(presence, attached, names, sizes, std::nullopt);
  EXPECT_EQ(presence.get(), (DevicePresence{std::nullopt, 0, std::nullopt, true}));

  attached[5] = AttachedDevice{"B", "USB", 5};
  attached[2] = AttachedDevice{"A", "USB", 2};
  refresh_presence(presence, attached, names, sizes, std::nullopt);  // the lower id
  EXPECT_EQ(presence.get(), (DevicePresence{"iPad Air", 2, ScreenSize{10, 20}, true}));
  // Device 5 is preferred, but its key "B" has no name. "iPad Air" and id 2 stay from the previous
  // call, while the size is cleared because there is none for device 5.
  refresh_presence(presence, attached, names, sizes, 5);  // no name yet: the previous stays
  EXPECT_EQ(presence.get(), (DevicePresence{"iPad Air", 2, std::nullopt, true}));
  refresh_presence(presence, attached, names, sizes, 77);  // not attached: the first
  EXPECT_EQ(presence.get().screen_size, (ScreenSize{10, 20}));
  // The fold is given no usbmuxd state, so the flag set here has to survive the next refresh,
  // which clears the rest.
  presence.update([](DevicePresence& p) { p.usbmuxd_running = false; });
  attached.clear();
  refresh_presence(presence, attached, names, sizes, std::nullopt);
  EXPECT_EQ(presence.get(), (DevicePresence{std::nullopt, 0, std::nullopt, false}));
}

// Joins a simulated usbmuxd to a simulated tablet app. Only the control port is routed, as that is
// the one port a probe connects to. Reports arrive on a channel that the tests read through
// next().
class ProbeSim : public ::testing::Test {
 protected:
  static constexpr DeviceId kDevice = 3;
  ProbeSim() {
    mux.attach(usbmux_sim::SimDevice{kDevice});
    mux.route(kDevice, transport::kControlPort, tablet.control_endpoint());
    auto [tx, rx] = async::unbounded_channel<StandbyReport>();
    reports_tx = tx;
    reports = std::move(rx);
  }

  // The 50 ms retry pause keeps the tests short. `at` points the probe at another usbmuxd than the
  // fixture's, and generation 11 is a mark to look for in the reports.
  ProbeParams params(std::chrono::milliseconds timeout = 2000ms, std::optional<transport::Endpoint> at = {}) {
    ProbeParams p{transport::UsbmuxClient(at ? *at : mux.endpoint()), kDevice, 11, settings, {}, timeout, 50ms, reports_tx};
    // The probe calls this once per attempt from its own task, hence the atomic counter. The
    // lambda holds `this`, so a probe must be stopped before the fixture goes.
    p.workspace = [this](const HostSettings&) -> std::optional<std::string> {
      ++workspaces;
      return std::nullopt;
    };
    return p;
  }

  // The next report within the limit.
  std::optional<StandbyReport> next(std::chrono::milliseconds limit = 3000ms) {
    auto r = rt.block_on(async::with_timeout(limit, reports.recv()));
    // Three ways to have no report: the blocking run failed, the limit passed, or the channel
    // closed.
    if (!r || !*r || !**r) return std::nullopt;
    return std::move(***r);
  }

  async::Runtime rt;
  usbmux_sim::UsbmuxSim mux;
  TabletSim tablet;
  std::shared_ptr<SharedSettings> settings = std::make_shared<SharedSettings>(HostSettings{});
  async::UnboundedSender<StandbyReport> reports_tx;
  async::UnboundedReceiver<StandbyReport> reports;
  std::atomic<int> workspaces{0};
};

TEST_F(ProbeSim, AnnouncementsThenLossThenRetry) {
  std::optional<StandbyProbe> probe = spawn_standby_probe(rt.executor(), params());
  auto r = next();
  ASSERT_TRUE(r);
  // Points into `r`, so it has to be fetched again after each new report is stored there.
  auto* ready = std::get_if<standby_report::Ready>(&*r);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->generation, 11u);
  EXPECT_EQ(ready->device_id, kDevice);
  EXPECT_EQ(ready->screen_size, (ScreenSize{2388, 1668}));

  // A second announcement on the same connection, with its own size.
  tablet.send_control(protocol::Identity{"iPad99,1", protocol::IdentitySize{16385, 10}});
  r = next();
  ASSERT_TRUE(r);
  ready = std::get_if<standby_report::Ready>(&*r);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->model_name, "iPad");
  EXPECT_FALSE(ready->screen_size);

  // The app closes the link: Lost, then a fresh attempt with a fresh workspace.
  const int before = workspaces.load();
  tablet.close_control();
  r = next();
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<standby_report::Lost>(*r));
  r = next();
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<standby_report::Ready>(*r));
  EXPECT_GT(workspaces.load(), before);
  // The first connection and the one retry after the loss.
  EXPECT_TRUE(tablet.wait_control_connections(2, 2000ms));

  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());
  EXPECT_FALSE(probe);
}

TEST_F(ProbeSim, FailuresAreReportedAndRetried) {
  // The app is not open: usbmuxd refuses the port at once.
  usbmux_sim::UsbmuxSim closed;
  closed.attach(usbmux_sim::SimDevice{kDevice});
  std::optional<StandbyProbe> probe = spawn_standby_probe(rt.executor(), params(2000ms, closed.endpoint()));
  // Two failures in a row show that the loop went on after the first one instead of ending.
  for (int i = 0; i < 2; ++i) {
    auto r = next();
    ASSERT_TRUE(r);
    auto* f = std::get_if<standby_report::Failed>(&*r);
    ASSERT_TRUE(f);
    // A refusal means usbmuxd itself answered, so it must not be marked as a link error.
    EXPECT_FALSE(f->link_error);
    EXPECT_NE(f->message.find("24360"), std::string::npos) << f->message;
  }
  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());

  // The app never answers the hello: the time limit.
  tablet.set_hello_reply({});
  probe = spawn_standby_probe(rt.executor(), params(200ms));
  auto r = next();
  ASSERT_TRUE(r);
  auto* f = std::get_if<standby_report::Failed>(&*r);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, kStandbyTimeoutText);
  EXPECT_FALSE(f->link_error);
  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());

  // usbmuxd itself is gone: a link error.
  mux.stop();
  probe = spawn_standby_probe(rt.executor(), params());
  r = next();
  ASSERT_TRUE(r);
  f = std::get_if<standby_report::Failed>(&*r);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->link_error);
  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());
}

// Every attempt writes the workspace for the settings of that moment right
// after the introduction; an attempt without one writes none.
TEST_F(ProbeSim, EachAttemptIntroducesTheHostWithAFreshWorkspace) {
  // Borrows auto_start_session as a switch that the callback below can read from the settings it
  // is given. This shows that the callback sees the settings of the current attempt.
  auto with = [](DisplayMode mode, bool no_workspace) {
    HostSettings s;
    s.display_mode = mode;
    s.auto_start_session = no_workspace;  // marks the attempt that gets none
    return s;
  };
  settings->set(with(DisplayMode::Extend, false));
  auto p = params();
  // Replaces the fixture's counting callback. Its answer depends on the settings alone, so the
  // JSON the tablet receives tells which settings the attempt used.
  p.workspace = [](const HostSettings& s) -> std::optional<std::string> {
    if (s.auto_start_session) return std::nullopt;
    return s.display_mode == DisplayMode::Extend ? "{\"hostName\":\"for extend\"}" : "{\"hostName\":\"for mirror\"}";
  };
  std::optional<StandbyProbe> probe = spawn_standby_probe(rt.executor(), std::move(p));
  // Reads the messages in the order they were sent: first the hello, then the workspace if one is
  // expected. A failed ASSERT leaves only this lambda, and the test goes on after the call.
  auto expect_intro = [&](std::optional<std::string> workspace) {
    auto hello = tablet.next_control(3000ms);
    ASSERT_TRUE(hello);
    EXPECT_TRUE(std::holds_alternative<protocol::StandbyHello>(*hello));
    if (!workspace) return;
    auto ws = tablet.next_control(3000ms);
    ASSERT_TRUE(ws);
    auto* m = std::get_if<protocol::WorkspaceConfigMessage>(&*ws);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->json.begin(), m->json.end()), *workspace);
  };
  expect_intro("{\"hostName\":\"for extend\"}");
  auto r = next();
  ASSERT_TRUE(r);
  ASSERT_TRUE(std::holds_alternative<standby_report::Ready>(*r));

  // One further attempt: the switch to set before it and the workspace the tablet should then
  // receive.
  struct Next {
    bool no_workspace;
    std::optional<std::string> workspace;
  };
  for (const auto& n : {Next{false, "{\"hostName\":\"for mirror\"}"}, Next{true, std::nullopt}}) {
    // Set before the link is closed. The probe reads the settings at the start of an attempt, so a
    // change made after the close could come too late for the retry.
    settings->set(with(DisplayMode::Mirror, n.no_workspace));
    tablet.close_control();
    r = next();
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<standby_report::Lost>(*r));
    expect_intro(n.workspace);
    r = next();
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<standby_report::Ready>(*r));
  }
  // The last round expected no workspace and expect_intro returned right after the hello, so a
  // stray message would still be waiting here.
  EXPECT_FALSE(tablet.next_control(100ms));  // nothing after the hello without a workspace
  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());
}

TEST_F(ProbeSim, StoppedProbesReportNothing) {
  // Already stopped when it starts: no connection at all.
  auto [tx, rx] = async::watch<bool>(true);
  ASSERT_TRUE(rt.block_on(probe_standby(params(), rx)).has_value());
  EXPECT_EQ(mux.connections_accepted(), 0u);

  // Stopped during the exchange (the app never answers).
  tablet.set_hello_reply({});
  std::optional<StandbyProbe> probe = spawn_standby_probe(rt.executor(), params());
  // Waits until the exchange is under way; a stop sent sooner would only repeat the case above.
  ASSERT_TRUE(tablet.wait_control_connections(1, 2000ms));
  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());
  // The stop must win over the running exchange without turning into a Failed report. The probe's
  // own limit is 2000 ms, so a timeout is not expected to get in the way.
  EXPECT_FALSE(next(200ms));

  // An empty slot.
  ASSERT_TRUE(rt.block_on(stop_standby_probe(probe)).has_value());
}

// On virtual time, with the worker's own limits: an app that never answers
// fails the attempt after 5 s, and the next attempt follows 1.5 s later.
TEST(StandbyProbeTime, ASilentAppTimesOutAndIsRetriedAfterThePause) {
  constexpr DeviceId kDevice = 3;
  // Declared before the runtime that points to it, so it is destroyed after the runtime.
  slatewing::testing::VirtualClock clock;
  async::Runtime::Options options;
  options.clock = &clock;
  async::Runtime rt(options);
  usbmux_sim::UsbmuxSim mux;
  TabletSim tablet;
  mux.attach(usbmux_sim::SimDevice{kDevice});
  mux.route(kDevice, transport::kControlPort, tablet.control_endpoint());
  tablet.set_hello_reply({});
  auto [tx, rx] = async::unbounded_channel<StandbyReport>();
  // Default-constructed, so the 5000 ms and 1500 ms expected below check the worker's default
  // limits.
  const WorkerConfig config;
  ProbeParams p{transport::UsbmuxClient(mux.endpoint()), kDevice, 1, std::make_shared<SharedSettings>(HostSettings{}),
                {}, config.probe_timeout, config.probe_retry_delay, tx};
  std::optional<StandbyProbe> probe = spawn_standby_probe(rt.executor(), std::move(p));

  // Bounded in real time; virtual time stands still meanwhile.
  auto next_report = [&rx](std::chrono::milliseconds limit) -> std::optional<StandbyReport> {
    for (auto waited = 0ms; waited < limit; waited += 5ms) {
      auto got = rx.try_recv();
      if (auto* r = std::get_if<StandbyReport>(&got)) return std::move(*r);
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  };
  // Until the only pending limit is the one `after` from now.
  auto wait_deadline = [&clock](std::chrono::milliseconds after) {
    for (int i = 0; i < 1000; ++i) {
      if (clock.pending_timers() == 1 && clock.next_deadline() == clock.now() + after) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };

  auto hello = tablet.next_control(3000ms);
  ASSERT_TRUE(hello);
  ASSERT_TRUE(std::holds_alternative<protocol::StandbyHello>(*hello));
  ASSERT_TRUE(wait_deadline(5000ms));
  // At 4999 ms the attempt must still be running. The single millisecond added next makes the
  // limit fall due.
  clock.advance(5000ms - 1ms);
  EXPECT_FALSE(next_report(100ms));
  clock.advance(1ms);
  auto r = next_report(3000ms);
  ASSERT_TRUE(r);
  auto* f = std::get_if<standby_report::Failed>(&*r);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, kStandbyTimeoutText);

  // The exchange's timer is gone and the retry pause has set its own, counted from the moment of
  // the timeout. The second connection is thus due 6.5 s of virtual time after the first timer was
  // set.
  ASSERT_TRUE(wait_deadline(1500ms));
  clock.advance(1500ms - 1ms);
  EXPECT_FALSE(tablet.wait_control_connections(2, 100ms));
  clock.advance(1ms);
  EXPECT_TRUE(tablet.wait_control_connections(2, 3000ms));

  // The stop's 250 ms limit also runs on the virtual clock, so blocking on it here could hang. The
  // loop advances the clock while it waits, for at most 100 rounds.
  auto stop = rt.spawn(stop_standby_probe(probe));
  for (int i = 0; i < 100 && !stop.wait_for(10ms); ++i) clock.advance(250ms);  // past the stop's own limit, if it waits
  EXPECT_FALSE(probe);
}

}  // namespace
}  // namespace slatewing::host
