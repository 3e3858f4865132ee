// A pencil sample from the tablet to the pen backend through a whole
// session, beside the same message's raw one-way time over the same
// simulated usbmuxd relay: 10 000 samples at 240 Hz each, p50 and p99,
// each with the load average it was measured under (counter load1).

#include <benchmark/benchmark.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/bench_load.hpp"
#include "host/session/session.hpp"
#include "host/session/tests/session_stand_ins.hpp"
#include "host/settings/settings.hpp"
#include "tools/usbmux_sim/plain_relay.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"
#include "transport/dual_channel.hpp"
#include "transport/stream_io.hpp"

using namespace std::chrono_literals;
using namespace slatewing;
using namespace slatewing::transport;
using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kSamples = 10000;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 240);

using Relay = usbmux_sim::PlainRelay;


// Notes when the session hands a frame to the pen backend.
class TimedPen final : public host::PenBackend {
 public:
  Result<host::PenDevice, host::Win32Error> create_pen_device() override { return host::PenDevice{1}; }
  Status<host::Win32Error> inject_pen_frame(host::PenDevice, const host::PenFrame&) override {
    at.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_release);
    calls.fetch_add(1, std::memory_order_acq_rel);
    return {};
  }
  void destroy_pen_device(host::PenDevice) override {}
  Status<host::Win32Error> send_mouse(const host::MouseInput&) override { return {}; }
  void set_cursor_pos(host::PixelPoint) override {}
  host::VirtualScreen virtual_screen() override { return {0, 0, 2560, 1440}; }
  std::atomic<std::int64_t> at{0};
  std::atomic<std::uint64_t> calls{0};
};

Bytes pencil_frame(std::uint64_t seq) {
  protocol::PencilEvent e;
  e.event_type = protocol::PencilEventType{seq == 0 ? std::uint8_t(0) : std::uint8_t(1)};
  e.sequence = seq;
  e.x = 0.25f + 0.5f * float(seq % 100) / 100.0f;
  e.y = 0.5f;
  e.pressure = 0.5f;
  e.altitude = 1.0f;
  return *protocol::encode_message(e);
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  slatewing::testing::record_load(state);
}

// Paces one sample per 240 Hz slot and times `one(seq)` in microseconds.
template <class One>
void paced(benchmark::State& state, One one) {
  std::vector<double> us;
  us.reserve(kSamples);
  std::uint64_t seq = 0;
  auto next = SteadyClock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    next += kPeriod;
    const double t = one(seq++);
    us.push_back(t);
    state.SetIterationTime(t / 1e6);
  }
  report(state, us);
}

void BM_SessionPencilToPenBackend(benchmark::State& state) {
  Relay relay;
  auto control = relay.open(kControlPort);
  auto video = relay.open(kVideoPort);
  if (!control || !video) return state.SkipWithError("no relay");
  auto client = DualChannelClient::start(relay.rt.executor(), std::move(control->first), std::move(video->first), 2);

  TimedPen pen;
  host::testing::StandIns stand_ins;
  stand_ins.displays.monitors = {host::testing::display("mon", 0, 2560, 1440, true)};
  host::SessionPlatform platform = stand_ins.platform();
  platform.pen = &pen;
  host::SessionStart start;
  start.client = host::dual_channel_link(client);
  start.settings = host::default_settings();
  start.settings.display_mode = protocol::DisplayMode::Mirror;
  start.telemetry = std::make_shared<host::SessionTelemetry>();
  auto session = host::session_start_handler(relay.rt.executor(), platform, std::move(start));

  // The tablet side drains what the host sends so its writes never stall.
  std::thread drain([&] {
    std::vector<std::uint8_t> buf(1 << 16);
    ErrorCode ec;
    while (!ec) control->second.read_some(asio::buffer(buf), ec);
  });
  paced(state, [&](std::uint64_t seq) {
    const auto frame = pencil_frame(seq);
    const auto before = pen.calls.load(std::memory_order_acquire);
    const auto t0 = SteadyClock::now();
    asio::write(control->second, asio::buffer(frame));
    while (pen.calls.load(std::memory_order_acquire) == before) {
    }
    const auto t1 = SteadyClock::time_point(SteadyClock::duration(pen.at.load(std::memory_order_acquire)));
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
  });
  (void)relay.rt.block_on(host::teardown_session(std::move(session), false));
  ErrorCode ec;
  control->second.shutdown(tcp::socket::shutdown_both, ec);
  control->second.close(ec);
  drain.join();
}
BENCHMARK(BM_SessionPencilToPenBackend)->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RawRelayPencilOneWay(benchmark::State& state) {
  Relay relay;
  auto pair = relay.open(kControlPort);
  if (!pair) return state.SkipWithError("no relay");
  auto& host = pair->first;
  auto& tablet = pair->second;
  std::atomic<std::int64_t> at{0};
  std::atomic<std::uint64_t> got{0};
  const std::size_t size = pencil_frame(0).size();
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(size);
    ErrorCode ec;
    while (!ec) {
      asio::read(host, asio::buffer(buf), ec);
      if (ec) break;
      at.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_release);
      got.fetch_add(1, std::memory_order_acq_rel);
    }
  });
  paced(state, [&](std::uint64_t seq) {
    const auto frame = pencil_frame(seq);
    const auto before = got.load(std::memory_order_acquire);
    const auto t0 = SteadyClock::now();
    asio::write(tablet, asio::buffer(frame));
    while (got.load(std::memory_order_acquire) == before) {
    }
    const auto t1 = SteadyClock::time_point(SteadyClock::duration(at.load(std::memory_order_acquire)));
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
  });
  ErrorCode ec;
  tablet.shutdown(tcp::socket::shutdown_both, ec);
  tablet.close(ec);
  reader.join();
}
BENCHMARK(BM_RawRelayPencilOneWay)->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
