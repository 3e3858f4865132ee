// The worker's session port bound to the session controller, over the
// session's stand-in platform and a real dual channel through the simulated
// usbmuxd and tablet app.

#include "host/app/session_binding.hpp"

#include <gtest/gtest.h>

#include "base/testing/virtual_clock.hpp"
#include "host/session/tests/session_stand_ins.hpp"
#include "protocol/workspace_json.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using testing::display;
using Kind = capture::VirtualDisplayError::Kind;

// A driver whose status query answers as told (or fails).
class StatusOnlyDisplays final : public DisplayPort {
 public:
  StatusOnlyDisplays(testing::Journal& j, std::optional<std::uint32_t> adapter_ready)
      : journal_(j), adapter_ready_(adapter_ready) {}
  std::vector<capture::DisplayInfo> enumerate_displays() override { return {}; }
  std::optional<capture::DisplayInfo> find_display() override { return std::nullopt; }
  Status<capture::VirtualDisplayControlError> apply_display_mode(std::string_view, std::uint32_t, std::uint32_t,
                                                                std::uint32_t) override {
    return {};
  }
  Status<capture::VirtualDisplayControlError> extend_topology() override { return {}; }
  std::unique_ptr<VirtualMonitorClient> open_virtual_display() override {
    auto ready = adapter_ready_;
    return std::make_unique<testing::StandInMonitorClient>(
        journal_,
        [ready]() -> Result<capture::DriverStatus, capture::VirtualDisplayControlError> {
          if (!ready) return fail(capture::VirtualDisplayControlError::not_installed());
          capture::DriverStatus s;
          s.adapter_ready = *ready;
          return s;
        },
        []() -> Result<capture::MonitorInfo, capture::VirtualDisplayControlError> {
          return fail(capture::VirtualDisplayControlError::not_installed());
        });
  }

 private:
  testing::Journal& journal_;
  std::optional<std::uint32_t> adapter_ready_;
};

TEST(SessionBinding, DriverProbeAsksTheStatusAndClosesTheClient) {
  struct Case {
    std::optional<std::uint32_t> adapter_ready;  // absent: the pipe is not there
    bool available;
  };
  for (const auto& c : {Case{1, true}, Case{0, false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.adapter_ready ? int(*c.adapter_ready) : -1);
    testing::StandIns s;
    StatusOnlyDisplays displays(s.journal, c.adapter_ready);
    auto platform = s.platform();
    platform.displays = &displays;
    auto port = session_port(platform);
    EXPECT_EQ(port->probe_virtual_display(), c.available);
    EXPECT_EQ(port->probe_virtual_display(), c.available);
    EXPECT_EQ(s.journal.count("vd release"), 2u);  // one client per question, closed after it
  }
}

// The standby workspace is the session's: the computer's name, and the
// pencil bindings of the application in front (General when there is none).
TEST(SessionBinding, StandbyWorkspaceForTheApplicationInFront) {
  testing::StandIns s;
  s.names.netbios = "STUDIO";
  HostSettings settings;
  settings.pencil_shortcuts.squeeze = protocol::builtin_binding(protocol::PencilBuiltinAction::toggleSidebar);
  protocol::PencilScenario krita;
  krita.id = "krita";
  krita.name = "Krita";
  krita.win_exe = std::vector<std::string>{"krita.exe"};
  krita.squeeze = protocol::builtin_binding(protocol::PencilBuiltinAction::toggleMoveAndZoom);
  settings.pencil_shortcuts.scenarios.push_back(krita);
  auto port = session_port(s.platform());

  auto squeeze_of = [&](const char* what) -> std::optional<protocol::PencilProAction> {
    SCOPED_TRACE(what);
    auto json = port->standby_workspace(settings);
    if (!json) return std::nullopt;
    auto wire = protocol::decode_workspace_json(std::string_view(*json));
    EXPECT_TRUE(wire) << *json;
    if (!wire) return std::nullopt;
    EXPECT_EQ(wire->host_name, "STUDIO");
    return wire->pencil_squeeze;
  };
  s.windows.set("C:\\Program Files\\Krita (x64)\\bin\\krita.exe");
  EXPECT_EQ(squeeze_of("krita in front"), protocol::PencilProAction{protocol::actions::ToggleMoveAndZoom{}});
  s.windows.set(std::nullopt);
  EXPECT_EQ(squeeze_of("the desktop"), protocol::PencilProAction{protocol::actions::ToggleSidebar{}});
  // The settings of this attempt, not of an earlier one.
  settings.pencil_shortcuts.scenarios.clear();
  s.windows.set("C:\\Program Files\\Krita (x64)\\bin\\krita.exe");
  EXPECT_EQ(squeeze_of("krita without its own binding"), protocol::PencilProAction{protocol::actions::ToggleSidebar{}});
}

class BindingSim : public ::testing::Test {
 protected:
  static constexpr std::int64_t kDevice = 1;

  BindingSim() {
    mux.attach(usbmux_sim::SimDevice{kDevice});
    mux.route_tablet(kDevice, tablet);
    s.displays.monitors = {display("mon-a", 0, 2560, 1440, true)};
    auto platform = s.platform();
    platform.make_clock = [this] { return std::shared_ptr<Clock>(std::shared_ptr<void>(), &clock); };
    port = session_port(platform);
  }

  std::shared_ptr<transport::DualChannelClient> connect() {
    auto body = [](transport::UsbmuxClient mux_client) -> async::Task<std::shared_ptr<transport::DualChannelClient>> {
      auto control = co_await transport::usbmux_connect(mux_client, kDevice, transport::kControlPort);
      if (!control) co_return nullptr;
      auto video = co_await transport::usbmux_connect(mux_client, kDevice, transport::kVideoPort);
      if (!video) co_return nullptr;
      co_return co_await transport::DualChannelClient::connect(std::move(*control), std::move(*video), 2);
    };
    auto client = rt.block_on(body(transport::UsbmuxClient(mux.endpoint())));
    return client ? *client : nullptr;
  }

  std::unique_ptr<WorkerSession> start(HostSettings settings, ExtendLeasePtr extend) {
    WorkerSessionStart start;
    start.client = connect();
    EXPECT_TRUE(start.client);
    start.settings = std::move(settings);
    start.extend = std::move(extend);
    start.model_name = "iPad Pro 11-inch (M4)";
    start.screen_size = ScreenSize{2420, 1668};
    start.telemetry = std::make_shared<SessionTelemetry>();
    start.notify_window = [this](UiEvent e) {
      std::lock_guard lock(m);
      ui.push_back(std::move(e));
      cv.notify_all();
    };
    start.reports = [this](SessionReport r) {
      std::lock_guard lock(m);
      reports.push_back(std::move(r));
      cv.notify_all();
    };
    auto session = rt.block_on(port->start_session(std::move(start)));
    return session ? std::move(*session) : nullptr;
  }

  void teardown(std::unique_ptr<WorkerSession> session) {
    ASSERT_TRUE(session);
    ASSERT_TRUE(rt.block_on(with_limit(session->teardown(true))));
  }
  static async::Task<void> with_limit(async::Task<void> t) {
    auto limited = async::with_timeout(10s, std::move(t));
    auto r = co_await std::move(limited);
    EXPECT_TRUE(r) << "teardown did not end";
  }

  template <class P>
  bool wait(P pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, pred);
  }

  slatewing::testing::VirtualClock clock;
  testing::StandIns s;
  usbmux_sim::UsbmuxSim mux;
  usbmux_sim::TabletSim tablet;
  std::shared_ptr<WorkerSessionPort> port;
  async::Runtime rt;
  std::mutex m;
  std::condition_variable cv;
  std::vector<UiEvent> ui;
  std::vector<SessionReport> reports;
};

// The activation the worker carries as a lease is the monitor the session
// streams, and it stays up until the session is torn down.
TEST_F(BindingSim, TheActivationIsHandedToTheSession) {
  s.displays.script = {std::nullopt, display("\\\\?\\DISPLAY#SLT0001#uuid", 2560, 2388, 1668, false, true)};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto lease = port->activate_extend(ExtendMode{2388, 1668, 120}, cancel);
  ASSERT_TRUE(lease) << lease.error().debug_string();
  EXPECT_EQ(s.journal.count("vd connect 2388x1668@120"), 1u);

  HostSettings settings;
  settings.display_mode = DisplayMode::Extend;
  auto session = start(settings, std::move(*lease));
  ASSERT_TRUE(session);
  ASSERT_TRUE(s.journal.wait_for([](const auto& lines) {
    for (auto& l : lines)
      if (l.rfind("capture built ", 0) == 0) return true;
    return false;
  }));
  ASSERT_FALSE(s.capture.built().empty());
  EXPECT_EQ(s.capture.built().front().display_id, "\\\\?\\DISPLAY#SLT0001#uuid");
  EXPECT_EQ(s.journal.count("vd release"), 0u);

  // The session's news reach the worker and the window through the port.
  ASSERT_TRUE(tablet.wait_control_connections(1, 5s));  // the app has the link before it speaks
  tablet.send_control(protocol::Identity{"iPad16,3", protocol::IdentitySize{2420, 1668}});
  EXPECT_TRUE(wait([&] {
    for (auto& r : reports)
      if (std::holds_alternative<session_report::Identity>(r)) return true;
    return false;
  }));
  s.windows.set("C:\\Program Files\\Krita (x64)\\bin\\krita.exe");
  EXPECT_TRUE(wait([&] {
    for (auto& e : ui)
      if (std::holds_alternative<SessionEvent>(e)) return true;
    return false;
  }));

  teardown(std::move(session));
  EXPECT_EQ(s.journal.count("vd release"), 1u);
}

TEST_F(BindingSim, AnActivationIsCancelledOrReleasedWithItsLease) {
  s.displays.script = {std::nullopt, display("\\\\?\\DISPLAY#SLT0001#uuid", 2560, 2388, 1668, false, true)};
  auto lease = port->activate_extend(ExtendMode{2388, 1668, 120}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(lease);
  lease->reset();  // the start was abandoned
  EXPECT_EQ(s.journal.count("vd release"), 1u);

  auto cancelled = port->activate_extend(ExtendMode{2388, 1668, 120}, std::make_shared<std::atomic<bool>>(true));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);

  s.displays.driver_installed = false;
  auto missing = port->activate_extend(ExtendMode{2388, 1668, 120}, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::DriverNotInstalled);
}

// A Mirror start brings no lease; the session mirrors a real monitor.
TEST_F(BindingSim, AMirrorSessionStreamsTheDesktop) {
  HostSettings settings;
  settings.display_mode = DisplayMode::Mirror;
  auto session = start(settings, nullptr);
  ASSERT_TRUE(session);
  ASSERT_TRUE(s.journal.wait_for([](const auto& lines) {
    for (auto& l : lines)
      if (l.rfind("capture built ", 0) == 0) return true;
    return false;
  }));
  EXPECT_EQ(s.capture.built().front().display_id, "mon-a");
  teardown(std::move(session));
}

}  // namespace
}  // namespace slatewing::host
