#include "capture/virtual_display.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

#include "base/testing/virtual_clock.hpp"

using namespace slatewing::capture;
using slatewing::fail;
using slatewing::Result;
using slatewing::Status;

namespace {
std::vector<VirtualMode> modes(std::initializer_list<VirtualMode> m) { return m; }
}  // namespace

TEST(VirtualDisplayModes, ClampsSizeAndRefresh) {
  EXPECT_EQ(clamp_mode_size(7681, 100), std::make_pair(7680u, 640u));
  EXPECT_EQ(clamp_mode_size(1921, 1081), std::make_pair(1920u, 1080u));  // made even
  EXPECT_EQ(clamp_mode_size(641, 0), std::make_pair(640u, 640u));
  struct Case {
    std::uint32_t in, out;
  } cases[] = {{90, 60}, {29, 30}, {240, 120}, {120, 120}, {119, 60}, {61, 60}, {60, 60}, {0, 30}, {45, 45}};
  for (auto c : cases) EXPECT_EQ(clamp_refresh(c.in), c.out) << c.in;
}

TEST(VirtualDisplayModes, HighRefreshListHasScaledAndRotatedVariants) {
  EXPECT_EQ(build_mode_list(3840, 2160, 144),
            modes({{3840, 2160, 120, 1}, {3840, 2160, 60, 0}, {3072, 1728, 120, 2}, {3072, 1728, 60, 2},
                   {2560, 1440, 120, 2}, {2560, 1440, 60, 2}, {1920, 1080, 120, 2}, {1920, 1080, 60, 2},
                   {2160, 3840, 120, 0}, {2160, 3840, 60, 0}}));
}

TEST(VirtualDisplayModes, ScalesBelowTheMinimumAreSkipped) {
  EXPECT_EQ(build_mode_list(1000, 700, 60), modes({{1000, 700, 60, 1}, {700, 1000, 60, 0}}));
}

TEST(VirtualDisplayModes, SquareModeHasNoRotationAndNoDuplicates) {
  // 640x640: every scale is below the minimum, the rotation equals the mode.
  EXPECT_EQ(build_mode_list(640, 640, 120), modes({{640, 640, 120, 1}, {640, 640, 60, 0}}));
  // 1600x1600 at 60: 1280 and 1066, 800 stays out (1/2 gives 800 >= 640: kept).
  EXPECT_EQ(build_mode_list(1600, 1600, 60),
            modes({{1600, 1600, 60, 1}, {1280, 1280, 60, 2}, {1066, 1066, 60, 2}, {800, 800, 60, 2}}));
}

TEST(VirtualDisplayModes, ListNeverExceedsSixteenAndAlwaysValidates) {
  for (std::uint32_t w : {0u, 640u, 1000u, 2388u, 3840u, 7680u, 9000u})
    for (std::uint32_t h : {0u, 700u, 1668u, 4320u, 7680u})
      for (std::uint32_t r : {0u, 30u, 60u, 90u, 120u, 500u}) {
        auto list = build_mode_list(w, h, r);
        ASSERT_GE(list.size(), 1u);
        ASSERT_LE(list.size(), 16u);
        EXPECT_TRUE(validate_mode_list(list)) << w << "x" << h << "@" << r;
        EXPECT_EQ(list[0].flags, 1u);
      }
}

TEST(VirtualDisplayModes, ValidationTexts) {
  std::vector<VirtualMode> none;
  EXPECT_EQ(validate_mode_list(none).error().message(), "invalid virtual display mode list: expected 1..=16 modes, got 0");
  std::vector<VirtualMode> many(17, VirtualMode{1920, 1080, 60, 0});
  EXPECT_EQ(validate_mode_list(many).error().detail, "expected 1..=16 modes, got 17");
  auto bad = modes({{1920, 1080, 60, 1}, {1920, 1080, 29, 0}, {639, 1080, 60, 0}});
  EXPECT_EQ(validate_mode_list(bad).error().detail, "mode[1] out of range: 1920x1080@29Hz");
}

// The bytes on the pipe: the driver's own test pins the same ones.
TEST(VirtualDisplayProtocol, RequestBytes) {
  EXPECT_EQ(encode_status_request(),
            (std::vector<std::uint8_t>{0x58, 0x4F, 0x4C, 0x53, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode_disconnect_request(), (std::vector<std::uint8_t>{0x58, 0x4F, 0x4C, 0x53, 1, 0, 0, 0, 2, 0, 0, 0, 8,
                                                                    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  auto list = modes({{1920, 1080, 60, 1}, {1080, 1920, 60, 0}});
  auto c = encode_connect_request(list);
  ASSERT_EQ(c.size(), 288u);
  EXPECT_EQ(std::vector<std::uint8_t>(c.begin(), c.begin() + 48),
            (std::vector<std::uint8_t>{0x58, 0x4F, 0x4C, 0x53, 1, 0, 0, 0, 1, 0, 0, 0, 0x10, 0x01, 0, 0,  // header, 272
                                       1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // format, reserved, count
                                       0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 60, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(c[48], 0x38);  // second mode's width 1080
  for (std::size_t i = 16 + 16 + 32; i < c.size(); ++i) ASSERT_EQ(c[i], 0) << i;  // unused slots zero
  EXPECT_EQ(std::wstring(slatewing::display_pipe::kPipeName), L"\\\\.\\pipe\\SlatewingOrlen.IddCx.v1");
}

TEST(VirtualDisplayProtocol, ReplyChecks) {
  EXPECT_EQ(check_reply_header("GET_STATUS", {0x12345678, 1, 0, 0}).error().detail,
            "GET_STATUS: invalid pipe magic 0x12345678");
  EXPECT_EQ(check_reply_header("GET_STATUS", {0x534C4F58, 1, 0, 513}).error().detail,
            "GET_STATUS: response payload size 513 exceeds maximum 512");
  EXPECT_TRUE(check_reply_header("GET_STATUS", {0x534C4F58, 1, 0, 512}));
  EXPECT_EQ(check_reply_status("CONNECT_MONITOR", {0x534C4F58, 2, 0, 0}).error().detail,
            "CONNECT_MONITOR: protocol version mismatch (expected 1, got 2)");
  EXPECT_EQ(check_reply_status("CONNECT_MONITOR", {0x534C4F58, 1, 4, 0}).error().detail,
            "CONNECT_MONITOR: access denied (owned by another session) (status=4)");
  EXPECT_EQ(check_reply_status("X", {0x534C4F58, 1, 9, 0}).error().detail, "X: driver returned status 9");
  const char* texts[] = {"", "invalid request", "protocol version mismatch", "adapter not ready",
                         "access denied (owned by another session)", "IddCx driver failure"};
  for (std::uint32_t s = 0; s <= 5; ++s) EXPECT_EQ(slatewing::display_pipe::status_text(s), texts[s]);

  std::vector<std::uint8_t> twenty(20, 0);
  EXPECT_EQ(decode_driver_status(twenty).error().message(),
            "virtual display control failed: GET_STATUS: expected 28-byte payload, got 20");
  std::vector<std::uint8_t> status(28, 0);
  status[0] = 1;
  status[4] = 1;
  status[12] = 0x80;
  status[13] = 0x07;
  auto s = decode_driver_status(status);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->adapter_ready, 1u);
  EXPECT_EQ(s->width, 1920u);
  EXPECT_EQ(decode_monitor_info(twenty).error().detail, "CONNECT_MONITOR: expected 16-byte payload, got 20");
}

TEST(VirtualDisplayErrors, DisplayTextsAndDebugNames) {
  EXPECT_EQ(VirtualDisplayControlError::not_installed().message(),
            "Slatewing Orlen Virtual Display driver is not installed or not started");
  EXPECT_EQ(VirtualDisplayControlError::pipe_open("x").message(), "failed to open virtual display control pipe: x");
  const VirtualDisplayError failed{VirtualDisplayError::Kind::ConnectFailed, "boom"};
  EXPECT_EQ(failed.debug_string(), "ConnectFailed(\"boom\")");
  const VirtualDisplayError timeout{VirtualDisplayError::Kind::MonitorArrivalTimeout, {}};
  EXPECT_EQ(timeout.debug_string(), "MonitorArrivalTimeout");
}

TEST(VirtualDisplayGone, LooksEveryFiftyMillisecondsUntilTheDeadline) {
  slatewing::testing::VirtualClock clock;
  int looks = 0;
  EXPECT_TRUE(wait_virtual_display_gone(clock, std::chrono::milliseconds(2000), [&] { return ++looks < 3; }));
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(clock.sleeps.size(), 2u);
  looks = 0;
  clock.sleeps.clear();
  EXPECT_TRUE(wait_virtual_display_gone(clock, std::chrono::milliseconds(0), [&] { return ++looks < 1; }));
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(clock.sleeps.empty());
  looks = 0;
  EXPECT_FALSE(wait_virtual_display_gone(clock, std::chrono::milliseconds(120), [&] { return ++looks > 0; }));
  // The first look, after 50, 100 and 120 ms, and the last look at the deadline.
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(clock.sleeps, (std::vector<slatewing::Clock::Duration>{ms(50), ms(50), ms(20)}));
  EXPECT_EQ(looks, 5);
}

// ---- the client over a stand-in of the driver's end of the pipe
namespace {

namespace pipe = slatewing::display_pipe;

// One exchange as the driver end plays it: a reply, or a failure of the
// request's write.
struct Exchange {
  std::vector<std::uint8_t> reply;
  std::optional<PipeFailure> failure;
};

Exchange answer(std::uint32_t status, std::vector<std::uint8_t> payload = {}) {
  return {pipe::encode_message(status, payload), std::nullopt};
}
Exchange monitor(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(pipe::kMonitorInfoSize);
  pipe::write_monitor_info(p.data(), {1, 0, w, h});
  return answer(0, p);
}
Exchange ready_status() {
  std::vector<std::uint8_t> p(pipe::kDriverStatusSize);
  pipe::write_driver_status(p.data(), {1, 1, 0, 0, 0, 0, 0});
  return answer(0, p);
}
Exchange broken() { return {{}, PipeFailure{"X: WriteFile wrote 0 bytes", true}}; }
Exchange timed_out() { return {{}, PipeFailure{"X: ReadFile timed out after 3000 ms", false, true}}; }

struct StandInDriver {
  std::vector<std::deque<Exchange>> connections;  // handed out in turn by open()
  std::size_t opened = 0;
  int closed = 0;
  std::vector<std::uint32_t> commands;  // every request, in order
};

class StandInPipe final : public ControlPipe {
 public:
  StandInPipe(StandInDriver& driver, std::deque<Exchange>& script) : driver_(driver), script_(script) {}
  ~StandInPipe() override { ++driver_.closed; }

  Status<PipeFailure> write(std::span<const std::uint8_t> bytes, std::string_view) override {
    driver_.commands.push_back(pipe::read_header(bytes.data()).code);
    if (script_.empty()) return fail(PipeFailure{"X: unexpected EOF on control pipe", true});
    Exchange next = std::move(script_.front());
    script_.pop_front();
    if (next.failure) return fail(*next.failure);
    pending_.insert(pending_.end(), next.reply.begin(), next.reply.end());
    return {};
  }
  Status<PipeFailure> read(std::span<std::uint8_t> bytes, std::string_view) override {
    if (pending_.size() < bytes.size()) return fail(PipeFailure{"X: unexpected EOF on control pipe", true});
    std::copy_n(pending_.begin(), bytes.size(), bytes.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    return {};
  }

 private:
  StandInDriver& driver_;
  std::deque<Exchange>& script_;
  std::deque<std::uint8_t> pending_;
};

class StandInConnector final : public ControlPipeConnector {
 public:
  explicit StandInConnector(StandInDriver& driver) : driver_(driver) {}
  Result<std::unique_ptr<ControlPipe>, VirtualDisplayControlError> open() override {
    if (driver_.opened >= driver_.connections.size()) return fail(VirtualDisplayControlError::not_installed());
    auto& script = driver_.connections[driver_.opened++];
    return std::unique_ptr<ControlPipe>(std::make_unique<StandInPipe>(driver_, script));
  }

 private:
  StandInDriver& driver_;
};

VirtualDisplayControl client_of(StandInDriver& driver) {
  return VirtualDisplayControl(std::make_unique<StandInConnector>(driver));
}

}  // namespace

TEST(VirtualDisplayClient, AFailedConnectLeavesTheClientIdleWithoutADisconnect) {
  // The second connect fails on the connection that holds the first monitor;
  // closing that connection is what removes the monitor.
  for (Exchange failure : {answer(pipe::kAccessDenied), timed_out()}) {
    StandInDriver driver{{{monitor(1920, 1080), failure}}};
    auto client = client_of(driver);
    ASSERT_TRUE(client.vd_connect_monitor(1920, 1080, 60));
    EXPECT_FALSE(client.vd_connect_monitor(2388, 1668, 60));
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.monitor_connected());
    EXPECT_EQ(driver.closed, 1);
    client.close();
    EXPECT_EQ(driver.commands, (std::vector<std::uint32_t>{pipe::kConnectMonitor, pipe::kConnectMonitor}));
  }
}

TEST(VirtualDisplayClient, ABrokenConnectionIsReplacedOnceForAConnect) {
  StandInDriver driver{{{monitor(1920, 1080), broken()}, {monitor(2388, 1668), answer(0)}}};
  auto client = client_of(driver);
  ASSERT_TRUE(client.vd_connect_monitor(1920, 1080, 60));
  auto second = client.vd_connect_monitor(2388, 1668, 60);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width, 2388u);
  EXPECT_EQ(driver.opened, 2u);
  client.close();
  EXPECT_EQ(driver.commands, (std::vector<std::uint32_t>{1, 1, 1, 2}));
  EXPECT_EQ(driver.closed, 2);

  // Broken twice: the error of the second attempt, and idle.
  StandInDriver twice{{{monitor(1920, 1080), broken()}, {broken()}}};
  auto other = client_of(twice);
  ASSERT_TRUE(other.vd_connect_monitor(1920, 1080, 60));
  auto failed = other.vd_connect_monitor(1920, 1080, 60);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "X: WriteFile wrote 0 bytes");
  EXPECT_FALSE(other.connected());
}

TEST(VirtualDisplayClient, AFreshConnectionIsNotRetried) {
  StandInDriver driver{{{broken()}, {monitor(1920, 1080)}}};
  auto client = client_of(driver);
  EXPECT_FALSE(client.vd_connect_monitor(1920, 1080, 60));
  EXPECT_EQ(driver.opened, 1u);
  EXPECT_FALSE(client.connected());
}

TEST(VirtualDisplayClient, StatusOverABrokenConnectionAsksOnAOneOffConnection) {
  StandInDriver driver{{{monitor(1920, 1080), broken()}, {ready_status()}}};
  auto client = client_of(driver);
  ASSERT_TRUE(client.vd_connect_monitor(1920, 1080, 60));
  EXPECT_TRUE(client.driver_available());
  EXPECT_EQ(driver.closed, 1);  // the one-off connection; the stored one is kept
  EXPECT_TRUE(client.monitor_connected());
}

TEST(VirtualDisplayClient, AMissingDriverIsNotInstalled) {
  StandInDriver driver;
  auto client = client_of(driver);
  EXPECT_FALSE(client.driver_available());
  auto r = client.vd_connect_monitor(1920, 1080, 60);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VirtualDisplayControlError::Kind::NotInstalled);
  EXPECT_FALSE(client.connected());
}

TEST(VirtualDisplayClient, MovingKeepsOneOwnerOfTheConnection) {
  StandInDriver driver{{{monitor(1920, 1080), answer(0)}}};
  auto client = client_of(driver);
  ASSERT_TRUE(client.vd_connect_monitor(1920, 1080, 60));
  VirtualDisplayControl moved(std::move(client));
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.monitor_connected());
  EXPECT_TRUE(moved.monitor_connected());
  moved.close();
  EXPECT_EQ(driver.commands, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(driver.closed, 1);
}
