// One session end to end over the real transport: a dual channel through the
// simulated usbmuxd to the simulated tablet app, a capture pipeline stand-in
// that emits real access units, and recording pen and key backends.

#include <gtest/gtest.h>

#include "host/session/session.hpp"
#include "host/session/tests/session_stand_ins.hpp"
#include "host/settings/settings.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"
#include "transport/dual_channel.hpp"
#include "transport/usbmux.hpp"

#ifndef _WIN32
#include "base/testing/ffmpeg_tools.hpp"
#endif

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using testing::display;
using usbmux_sim::SimDevice;
using usbmux_sim::TabletSim;
using usbmux_sim::UsbmuxSim;

// An HEVC stream to send: a recorded one where the tools can decode it.
protocol::Bytes access_unit_bytes() {
#ifndef _WIN32
  return slatewing::testing::read_file(slatewing::testing::fixture_dir() / "hevc_main_default.hevc");
#else
  return protocol::Bytes{0, 0, 0, 1, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff};
#endif
}

// Both streams of tablet 1 through the simulated usbmuxd, as one dual channel.
async::Task<std::shared_ptr<transport::DualChannelClient>> connect_tablet(const transport::UsbmuxClient& c) {
  auto control = co_await transport::usbmux_connect(c, 1, transport::kControlPort);
  auto video = co_await transport::usbmux_connect(c, 1, transport::kVideoPort);
  // Either connect may fail; the caller then gets a null client. Both streams are opened before
  // the dual channel is made, since it takes them over together.
  if (!control || !video) co_return nullptr;
  co_return co_await transport::DualChannelClient::connect(std::move(*control), std::move(*video), 2);
}

// mux comes before usbmux, which needs its endpoint. The session and the runtime are ended in the
// destructor body, while the simulated tablet and the other members still exist.
struct EndToEnd : testing::StandIns {
  async::Runtime rt{{.threads = 3, .thread_name = "slatewing-usbmux", .blocking_threads = 2}};
  UsbmuxSim mux;
  TabletSim tablet;
  transport::UsbmuxClient usbmux{mux.endpoint()};
  std::mutex m;
  std::condition_variable cv;
  std::vector<SessionReport> reports;
  SessionHandle session;

  EndToEnd() {
    displays.monitors = {display("mon-a", 0, 2560, 1440, true)};
    windows.set("C:\\Program Files\\Krita\\bin\\krita.exe");
    mux.attach(SimDevice{1, "SER"});
    mux.route_tablet(1, tablet);
  }
  ~EndToEnd() {
    // Covers a test that a failed ASSERT left early, with the session still running.
    if (session.valid()) (void)rt.block_on(teardown_session(std::move(session), false));
    rt.shutdown();
  }

  void start() {
    auto client = rt.block_on(connect_tablet(usbmux));
    ASSERT_TRUE(client && *client);
    SessionPlatform p = platform();
    // Each call makes a new clock that this fixture never advances, so no step of the test may
    // depend on time measured by it.
    p.make_clock = [] { return std::make_shared<slatewing::testing::VirtualClock>(); };
    p.timings.reconfigure_delay = 50ms;
    SessionStart s;
    s.client = dual_channel_link(*client);
    s.settings = default_settings();
    s.settings.display_mode = DisplayMode::Mirror;
    s.model_name = std::string("iPad Pro 11-inch (M4)");
    s.telemetry = std::make_shared<SessionTelemetry>();
    s.token = 5;
    s.worker_events = [this](SessionReport r) {
      {
        // Reports come from the session while the test thread may be reading them, hence the lock;
        // it is released before notify_all so the woken waiter can take it at once.
        std::lock_guard lock(m);
        reports.push_back(std::move(r));
      }
      cv.notify_all();
    };
    s.notify_window = [](SessionEvent) {};
    session = session_start_handler(rt.executor(), p, std::move(s));
  }

  std::optional<EndReason> wait_end() {
    std::unique_lock lock(m);
    std::optional<EndReason> out;
    // Scans all reports so far, so an end that came before this call counts too. Without one in 10
    // s the result is nullopt.
    cv.wait_for(lock, 10s, [&] {
      for (auto& r : reports)
        if (auto* e = std::get_if<session_report::Ended>(&r)) out = e->reason;
      return out.has_value();
    });
    return out;
  }

  std::size_t builds() {
    return capture.built().size();
  }

  void teardown() {
    // Spawned, not blocked on, so a teardown that hangs fails the test after 10 s. Other tasks may
    // finish shortly after it, so the count gets up to 1000 x 2 ms, about 2 s, to reach zero.
    auto done = async::spawn(rt.executor(), teardown_session(std::move(session), false));
    ASSERT_TRUE(done.wait_for(10s)) << "teardown did not finish";
    for (int i = 0; i < 1000 && rt.live_tasks() > 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(rt.live_tasks(), 0u);
  }
};

TEST(SessionEndToEnd, AWholeSessionOverTheSimulatedTablet) {
  EndToEnd e;
  e.start();

  // The announcement arrives in order.
  std::vector<std::string> names;
  // The loop takes exactly five messages, and comparing the whole list checks their order as well
  // as their kinds.
  while (names.size() < 5) {
    auto m = e.tablet.next_control(5s);
    ASSERT_TRUE(m);
    names.push_back(testing::message_name(*m));
  }
  const std::vector<std::string> expected = {"StreamActive", "DisplaySettings", "ViewportCommand", "WorkspaceUpdate",
                                             "ActiveAppChanged"};
  EXPECT_EQ(names, expected);

  // Video reaches the tablet and decodes.
  const auto bytes = access_unit_bytes();
  protocol::VideoAccessUnit unit;
  unit.data = bytes;
  unit.sequence = 1;
  unit.flags = protocol::kVideoFlagKeyframe | protocol::kVideoFlagParameterSets;
  e.capture.emit(unit);
  ASSERT_TRUE(e.tablet.wait_video_frames(1, 5s));
  const auto frames = e.tablet.video_frames();
  EXPECT_EQ(frames[0].data, bytes);
#ifndef _WIN32
  if (slatewing::testing::have_ffmpeg()) {
    slatewing::testing::TempFile file(frames[0].data, ".hevc");
    const auto decoded = slatewing::testing::framemd5(file.path());
    EXPECT_EQ(decoded.rfind("ffmpeg failed", 0), std::string::npos) << decoded;
    EXPECT_FALSE(decoded.empty());
  }
#endif

  // Input from the tablet reaches the backends.
  protocol::PencilEvent down;
  down.event_type = protocol::PencilEventType{0};
  down.x = down.y = 0.5f;
  down.pressure = 0.4f;
  e.tablet.send_control(down);
  // The tablet sends no release for the key or the pen, so the key up and pen Up checked at the
  // end have to come from the session as it ends.
  e.tablet.send_control(protocol::KeyEvent{0, 2, 1});  // Shift+A held
  ASSERT_TRUE(e.journal.wait_line("pen Down"));
  ASSERT_TRUE(e.journal.wait_line("key down 0x41"));

  // A new size from the tablet: one reconfiguration at the new video size.
  ASSERT_TRUE(e.journal.wait_for([&](auto&) { return e.builds() >= 1; }));
  // Sent once the first pipeline exists; an earlier size could go straight into the first build,
  // and the second one waited for below might never come.
  e.tablet.send_control(protocol::Identity{"iPad16,5", protocol::IdentitySize{2752, 2064}});
  ASSERT_TRUE(e.journal.wait_for([&](auto&) { return e.builds() >= 2; }));
  EXPECT_EQ(e.capture.built().back().target_width, 2752u);

  // Goodbye ends it as stopped; teardown leaves no task, thread or key behind.
  e.tablet.send_control(protocol::Goodbye{});
  auto end = e.wait_end();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<end_reason::Stopped>(*end));
  EXPECT_TRUE(e.journal.wait_line("key up 0x10"));
  EXPECT_GE(e.journal.index("pen Up"), 0);
  e.teardown();
  EXPECT_EQ(e.builds(), 2u);
}

TEST(SessionEndToEnd, AVanishedTabletEndsAsDisconnected) {
  EndToEnd e;
  e.start();
  // One message received shows that the session is up before both streams are closed. With no
  // Goodbye sent, the end counts as a lost connection rather than a stop.
  ASSERT_TRUE(e.tablet.next_control(5s));
  e.tablet.close_control();
  e.tablet.close_video();
  auto end = e.wait_end();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<end_reason::Disconnected>(*end));
  e.teardown();
}

// The link's try-receive takes what is queued and reports an empty queue
// without waiting, on a runtime whose clock never moves.
TEST(SessionLink, TryReceiveNeverWaits) {
  slatewing::testing::VirtualClock clock;
  // The runtime points at clock, which is therefore declared first and outlives it. A timed wait
  // on this clock could never end.
  async::Runtime rt{{.threads = 2, .thread_name = "link-test", .blocking_threads = 1, .clock = &clock}};
  UsbmuxSim mux;
  TabletSim tablet;
  mux.attach(SimDevice{1, "SER"});
  mux.route_tablet(1, tablet);
  transport::UsbmuxClient usbmux{mux.endpoint()};
  auto client = rt.block_on(connect_tablet(usbmux));
  ASSERT_TRUE(client && *client);
  auto link = dual_channel_link(*client);
  // Two layers: the outer value is missing if the call didn't finish within 5 s, the inner one if
  // the queue was empty.
  const auto try_recv = [&] { return rt.spawn(link->try_recv()).wait_for(5s); };

  auto none = try_recv();
  ASSERT_TRUE(none.has_value()) << "try-receive waited";
  EXPECT_FALSE(*none);

  ASSERT_TRUE(tablet.wait_control_connections(1, 10s));
  tablet.send_control(protocol::Goodbye{});
  std::optional<protocol::ControlMessage> got;
  // The message takes a while to cross the simulated transport, so empty results are retried, up
  // to 2000 x 5 ms, or about 10 s.
  for (int i = 0; i < 2000 && !got; ++i) {
    auto r = try_recv();
    ASSERT_TRUE(r.has_value()) << "try-receive waited";
    got = std::move(*r);
    if (!got) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<protocol::Goodbye>(*got));

  link->shutdown();
  // A closed link has to answer like an empty queue, at once and without a message.
  auto after = try_recv();
  ASSERT_TRUE(after.has_value()) << "try-receive waited after the shutdown";
  EXPECT_FALSE(*after);
  rt.shutdown();
}

}  // namespace
}  // namespace slatewing::host
