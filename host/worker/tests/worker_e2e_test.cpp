// The whole worker on its own runtime against the simulated usbmuxd and
// tablet app, with a stand-in session; statuses are read from the status
// queue in order, as the window reads them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/testing/virtual_clock.hpp"
#include "host/worker/start_road.hpp"
#include "host/worker/tests/test_ports.hpp"
#include "host/worker/worker.hpp"
#include "host/worker/worker_core.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using namespace worker_text;
using Clock = std::chrono::steady_clock;

std::size_t thread_count() {
#ifdef __linux__
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
#else
  return 0;
#endif
}

// Threads of this process named like the worker's runtime (Linux keeps 15 bytes).
std::size_t worker_named_threads() {
  std::size_t n = 0;
#ifdef __linux__
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "slatewing-usbmu") ++n;
  }
#endif
  return n;
}

class WorkerEndToEnd : public ::testing::Test {
 protected:
  static constexpr DeviceId kDevice = 1;

  WorkerEndToEnd() {
    mux.attach(usbmux_sim::SimDevice{kDevice});
    mux.route_tablet(kDevice, tablet);
  }

  static HostSettings mirror_auto() {
    HostSettings s;
    s.display_mode = DisplayMode::Mirror;
    s.auto_start_session = true;
    return s;
  }

  // Short limits on real time, or the program's own on `clock`.
  void start(HostSettings settings, bool with_port = true, slatewing::testing::VirtualClock* clock = nullptr) {
    WorkerOptions options;
    WorkerConfig config;
    config.probe_timeout = 1000ms;
    config.probe_retry_delay = 50ms;
    config.decode_timeout = 3000ms;
    config.listen_retry_delay = 50ms;
    config.auto_start_delay = 50ms;
    config.auto_start_window = 500ms;
    if (clock) {
      options.clock = clock;
    } else {
      options.config = config;
    }
    options.usbmuxd_address_value = std::optional<std::string>(fmt::format("127.0.0.1:{}", mux.endpoint().port()));
    options.select_seed = 7;
    auto w = start_usbmux_worker(std::move(settings), notifier, with_port ? port : nullptr, options);
    ASSERT_TRUE(w) << w.error();
    worker = std::move(*w);
  }

  // Reads on from the last match until a status with `text` arrives.
  ::testing::AssertionResult next_status(const std::string& text, std::chrono::milliseconds limit = 8000ms) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      for (; cursor < seen.size(); ++cursor) {
        if (auto* s = std::get_if<WorkerStatus>(&seen[cursor]); s && s->text == text) {
          ++cursor;
          return ::testing::AssertionSuccess();
        }
      }
      const auto wakes = notifier->wakes();
      for (auto& e : worker->take_statuses()) seen.push_back(std::move(e));
      if (cursor < seen.size()) continue;
      const auto now = Clock::now();
      if (now >= deadline || !notifier->wait_beyond(wakes, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                deadline - now))) {
        std::string texts;
        for (auto& e : seen)
          if (auto* s = std::get_if<WorkerStatus>(&e)) texts += "\n  " + s->text.value_or("(none)");
        return ::testing::AssertionFailure() << "no \"" << text << "\"; seen:" << texts;
      }
    }
  }

  std::size_t count_text(const std::string& text) const {
    std::size_t n = 0;
    for (auto& e : seen)
      if (auto* s = std::get_if<WorkerStatus>(&e); s && s->text == text) ++n;
    return n;
  }

  usbmux_sim::UsbmuxSim mux;
  usbmux_sim::TabletSim tablet;
  std::shared_ptr<testing::RecordingNotifier> notifier = std::make_shared<testing::RecordingNotifier>();
  std::shared_ptr<testing::StandInPort> port = std::make_shared<testing::StandInPort>();
  std::unique_ptr<WorkerHandle> worker;
  std::vector<UiEvent> seen;
  std::size_t cursor = 0;
};

TEST_F(WorkerEndToEnd, FollowsTheTabletAndTheService) {
  const auto threads_before = thread_count();
  const auto named_before = worker_named_threads();
  start(mirror_auto());

  ASSERT_TRUE(next_status(kDetected));
  ASSERT_TRUE(next_status(kReady));
  ASSERT_TRUE(next_status(kConnecting));
  ASSERT_TRUE(next_status(kMirroring));
  EXPECT_EQ(port->sessions.load(), 1);
  {  // the session knows the tablet from its standby identity
    std::lock_guard lock(port->log->mutex);
    EXPECT_TRUE(port->log->model_name);
    EXPECT_EQ(port->log->screen_size, (ScreenSize{2388, 1668}));
  }
#ifdef __linux__
  EXPECT_GE(worker_named_threads(), named_before + 3);  // 3 workers and the blocking pool
#else
  (void)named_before;
#endif
  EXPECT_TRUE(tablet.wait_control_connections(2, 2000ms));  // standby, then the session's
  const auto presence = worker->presence();
  EXPECT_EQ(presence.attached_count, 1u);
  EXPECT_TRUE(presence.device_name);
  EXPECT_TRUE(presence.usbmuxd_running);

  // Commands reach the running session, each as itself.
  worker->send(worker_command::ResetMoveAndZoom{});
  worker->send(worker_command::DisplaysChanged{});
  worker->send(worker_command::SessionLocked{});
  worker->send(worker_command::SessionUnlocked{});
  worker->send(worker_command::UpdateSettings{mirror_auto()});
  worker->send(worker_command::StopSession{});
  ASSERT_TRUE(next_status(kStopping));
  ASSERT_TRUE(next_status(kStopped));
  {
    std::lock_guard lock(port->log->mutex);
    EXPECT_EQ(port->log->calls, (std::vector<std::string>{"reset_move_and_zoom", "displays_changed", "session_locked",
                                                          "session_unlocked", "apply_settings_update"}));
  }
  ASSERT_TRUE(next_status(kReady));  // the probe found the app again
  worker->send(worker_command::StartSession{mirror_auto()});
  ASSERT_TRUE(next_status(kMirroring));

  // The tablet goes: the session ends without telling it.
  mux.detach(kDevice);
  ASSERT_TRUE(next_status(kStopping));
  ASSERT_TRUE(next_status(kWaitingForIpad));
  EXPECT_EQ(port->log->teardown_flags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(worker->presence().attached_count, 0u);
  EXPECT_FALSE(worker->presence().device_name);

  // It comes back and starts by itself again.
  mux.attach(usbmux_sim::SimDevice{kDevice});
  ASSERT_TRUE(next_status(kDetected));
  ASSERT_TRUE(next_status(kReady));
  ASSERT_TRUE(next_status(kMirroring));

  // usbmuxd stops: one status while it stays away, the supervisor backs off.
  mux.stop();
  ASSERT_TRUE(next_status(kStopping));
  ASSERT_TRUE(next_status(kUsbmuxUnavailable));
  EXPECT_FALSE(worker->presence().usbmuxd_running);
  ASSERT_TRUE(mux.wait_refused(3, 10s));  // several retries
  for (auto& e : worker->take_statuses()) seen.push_back(std::move(e));
  EXPECT_EQ(count_text(kUsbmuxUnavailable), 1u);

  // Back again.
  mux.start();
  ASSERT_TRUE(next_status(kWaitingForIpad));
  EXPECT_TRUE(worker->presence().usbmuxd_running);
  ASSERT_TRUE(next_status(kDetected));
  ASSERT_TRUE(next_status(kReady));
  ASSERT_TRUE(next_status(kMirroring));

  const auto t0 = Clock::now();
  worker->shutdown();
  const auto took = Clock::now() - t0;
  EXPECT_LT(took, 1250ms);
  EXPECT_FALSE(worker->running());
  const auto t1 = Clock::now();
  worker->shutdown();  // again: nothing
  EXPECT_LT(Clock::now() - t1, 50ms);
  worker->send(worker_command::StopSession{});  // discarded
#ifdef __linux__
  EXPECT_EQ(thread_count(), threads_before);
#else
  (void)threads_before;
#endif
}

// Suspend ends the session and pauses everything; resume listens afresh
// and the session comes back by itself.
TEST_F(WorkerEndToEnd, SuspendAndResume) {
  start(mirror_auto());
  ASSERT_TRUE(next_status(kMirroring));
  worker->send(worker_command::Suspend{});
  ASSERT_TRUE(next_status(kSuspended));
  EXPECT_EQ(port->log->teardown_flags(), std::vector<bool>{true});
  const auto connections = mux.connections_accepted();
  worker->send(worker_command::Resume{});
  ASSERT_TRUE(next_status(kWaitingForIpad));
  ASSERT_TRUE(next_status(kDetected));
  ASSERT_TRUE(next_status(kReady));
  ASSERT_TRUE(next_status(kMirroring));
  EXPECT_EQ(port->sessions.load(), 2);
  EXPECT_GT(mux.connections_accepted(), connections);
  worker->shutdown();
}

TEST_F(WorkerEndToEnd, ShutdownWithoutSessionTellsTheTablet) {
  HostSettings s = mirror_auto();
  s.auto_start_session = false;
  start(s);
  ASSERT_TRUE(next_status(kReady));
  ASSERT_TRUE(tablet.wait_control_connections(1, 2000ms));
  const auto t0 = Clock::now();
  worker->shutdown();
  EXPECT_LT(Clock::now() - t0, 900ms);  // acknowledged, not waited out
  // The exit notice arrives on a connection of its own.
  EXPECT_TRUE(tablet.wait_control_connections(2, 2000ms));
  bool noticed = false;
  while (auto m = tablet.next_control(500ms))
    if (std::holds_alternative<protocol::StandbyNotice>(*m)) noticed = true;
  EXPECT_TRUE(noticed);
}

// The standby link introduces the host with the workspace for the worker's
// current settings, renewed on every attempt.
TEST_F(WorkerEndToEnd, StandbyWritesTheWorkspaceOfTheCurrentSettings) {
  const std::string json = "{\"hostName\":\"STUDIO\"}";
  port->set_workspace(json);
  HostSettings s = mirror_auto();
  s.auto_start_session = false;
  s.line_preview_fade_ms = 111;
  start(s);
  ASSERT_TRUE(next_status(kReady));
  auto hello = tablet.next_control(2000ms);
  ASSERT_TRUE(hello);
  EXPECT_TRUE(std::holds_alternative<protocol::StandbyHello>(*hello));
  auto ws = tablet.next_control(2000ms);
  ASSERT_TRUE(ws);
  auto* m = std::get_if<protocol::WorkspaceConfigMessage>(&*ws);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(m->json.begin(), m->json.end()), json);
  ASSERT_FALSE(port->workspace_requests().empty());
  EXPECT_EQ(port->workspace_requests().back().line_preview_fade_ms, 111);

  s.line_preview_fade_ms = 222;
  const auto wakes = notifier->wakes();
  worker->send(worker_command::UpdateSettings{s});
  worker->send(worker_command::StopSession{});  // its status tells the update was taken
  ASSERT_TRUE(notifier->wait_beyond(wakes, 5000ms));
  tablet.close_control();  // the next attempt
  ASSERT_TRUE(next_status(kWaitingForStandby));
  ASSERT_TRUE(next_status(kReady));
  EXPECT_EQ(port->workspace_requests().back().line_preview_fade_ms, 222);
  worker->shutdown();
}

// On virtual time: a tablet that never decodes ends the start after 15 s,
// not before.
TEST_F(WorkerEndToEnd, ATabletThatNeverDecodesTimesOutAfterFifteenSeconds) {
  slatewing::testing::VirtualClock clock;
  port->video = false;
  start(mirror_auto(), true, &clock);
  ASSERT_TRUE(next_status(kConnecting));
  const auto started = clock.now();
  const auto deadline = [&] { return clock.next_deadline(); };
  // The decode timer is the one left once the streams are open.
  for (int i = 0; i < 500 && (port->sessions.load() == 0 || deadline() != started + 15s); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(port->sessions.load(), 1);
  ASSERT_EQ(deadline(), started + 15s);
  clock.advance(15s - 1ms);
  EXPECT_FALSE(next_status(kDecodeTimeout, 200ms));
  clock.advance(1ms);
  ASSERT_TRUE(next_status(kDecodeTimeout));
  ASSERT_TRUE(next_status(kReady));  // standby again
  worker->shutdown();
}

// On virtual time, a driver that stalls: an Extend start completes just
// after the driver went away, and its monitor's release takes the pipe's
// 3 s. The worker answers on meanwhile, and the next monitor is asked for
// only once the old one is gone.
TEST_F(WorkerEndToEnd, ALateStartsMonitorIsReleasedWhileTheWorkerAnswersOn) {
  slatewing::testing::VirtualClock clock;
  struct ShutDownFirst {  // the worker's timers run on `clock`, even when a check fails
    std::unique_ptr<WorkerHandle>& worker;
    ~ShutDownFirst() {
      if (worker) worker->shutdown();
    }
  } shut_down_first{worker};
  auto log = std::make_shared<testing::ReleaseLog>();
  const auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
  };
  std::atomic<bool> probing{false}, hold_probe{false};
  std::weak_ptr<std::atomic<bool>> start_cancel;
  port->activate = [&](ExtendMode, CancelFlag cancel) -> ActivateResult {
    if (port->activations.load() > 1) return ExtendLeasePtr(std::make_unique<testing::CountedLease>(port->released));
    start_cancel = cancel;
    // Done only once the loop is busy with the settings change below.
    until([&] { return probing.load(); });
    return ExtendLeasePtr(std::make_unique<testing::StallingLease>(clock, log));
  };
  port->probe = [&] {
    if (!hold_probe.exchange(false)) return true;
    probing = true;
    // The start runs to its end, Started sent, while the loop waits here:
    // once its task is gone only the loop holds the start's cancel cell.
    until([&] { return start_cancel.use_count() <= 1; });
    return false;  // the driver went away
  };
  HostSettings extend = mirror_auto();
  extend.display_mode = DisplayMode::Extend;
  extend.auto_start_session = false;
  HostSettings mirror = extend;
  mirror.display_mode = DisplayMode::Mirror;
  start(extend, true, &clock);
  ASSERT_TRUE(next_status(kReady));
  worker->send(worker_command::StartSession{extend});
  ASSERT_TRUE(next_status(start_text::kStartingDisplay));
  hold_probe = true;
  worker->send(worker_command::UpdateSettings{mirror});
  worker->send(worker_command::UpdateSettings{extend});  // back to Extend, and the driver is gone: stop
  ASSERT_TRUE(next_status(kStopping));
  ASSERT_TRUE(next_status(kStopped));
  ASSERT_TRUE(log->wait_started(1));  // the late start's monitor
  EXPECT_EQ(log->off_pool(), 0);

  // Nothing has moved the clock, so the release still hangs; the worker
  // probes again and takes the next start and stop as usual.
  ASSERT_TRUE(next_status(kReady));
  worker->send(worker_command::StartSession{extend});
  ASSERT_TRUE(next_status(start_text::kStartingDisplay));
  worker->send(worker_command::StopSession{});
  ASSERT_TRUE(next_status(kStopping));
  ASSERT_TRUE(next_status(kStopped));
  ASSERT_TRUE(next_status(kReady));
  EXPECT_EQ(port->activations.load(), 1);  // the stopped start never asked for a monitor
  EXPECT_EQ(log->finished(), 0);

  worker->send(worker_command::StartSession{extend});
  ASSERT_TRUE(next_status(start_text::kStartingDisplay));
  clock.advance(3s);
  ASSERT_TRUE(log->wait_finished(1));  // disconnected in the end
  ASSERT_TRUE(next_status(kExtending));
  EXPECT_EQ(port->activations.load(), 2);
  EXPECT_EQ(port->sessions.load(), 1);
  worker->shutdown();
}

TEST_F(WorkerEndToEnd, ExitNoticeToASilentServiceIsCutShort) {
  HostSettings s = mirror_auto();
  s.auto_start_session = false;
  start(s);
  ASSERT_TRUE(next_status(kReady));
  mux.set_connect_silent(true);  // the notice's Connect is never answered
  const auto t0 = Clock::now();
  worker->shutdown();
  // Acknowledged after the 150 ms limit, well before the 1 s wait ends.
  EXPECT_LT(Clock::now() - t0, 900ms);
}

TEST_F(WorkerEndToEnd, WithoutASessionControllerTheStartFailsAtOnce) {
  start(mirror_auto(), false);
  ASSERT_TRUE(next_status(kConnecting));
  ASSERT_TRUE(next_status(kFailedToStart, 2000ms));  // not after the decode timeout
  ASSERT_TRUE(next_status(kReady));                  // standby again, no restart loop
  worker->shutdown();
}

TEST_F(WorkerEndToEnd, ShutdownWithoutAcknowledgementIsBounded) {
  port->hang_teardown = true;
  start(mirror_auto());
  ASSERT_TRUE(next_status(kMirroring));
  const auto t0 = Clock::now();
  worker.reset();  // the destructor shuts down
  const auto took = Clock::now() - t0;
  // About 1.25 s by contract; the upper margin is for a wineserver shared by
  // a whole parallel suite, and still far short of a teardown that never ends.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 4000ms);
}

TEST(WorkerStart, RefusesAnUnparsableAddress) {
  const auto before = thread_count();
  WorkerOptions options;
  options.usbmuxd_address_value = std::optional<std::string>("not an address");
  auto w = start_usbmux_worker(HostSettings{}, nullptr, nullptr, options);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().rfind("invalid usbmuxd address 'not an address': ", 0), 0u) << w.error();
#ifdef __linux__
  EXPECT_EQ(thread_count(), before);
#else
  (void)before;
#endif
}

}  // namespace
}  // namespace slatewing::host
