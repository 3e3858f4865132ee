// Video throughput and Ping round trip through the dual channel and the
// simulated usbmuxd relay, each beside a raw TCP loopback reference.

#include "transport/dual_channel.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace slatewing;
using namespace slatewing::transport;
using asio::ip::tcp;

namespace {

constexpr int kFramesPerIteration = 8;

// The tablet side played by the benchmark thread itself, with plain sockets.
struct Bench {
  async::Runtime rt;
  usbmux_sim::UsbmuxSim mux;
  asio::io_context io;
  tcp::acceptor control_acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::acceptor video_acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::socket control{io}, video{io};
  std::shared_ptr<DualChannelClient> client;

  Bench() {
    mux.attach(usbmux_sim::SimDevice{1, "B"});
    mux.route(1, kControlPort, control_acc.local_endpoint());
    mux.route(1, kVideoPort, video_acc.local_endpoint());
    UsbmuxClient c(mux.endpoint());
    std::thread accepter([&] {
      control = control_acc.accept();
      video = video_acc.accept();
    });
    auto r = rt.block_on([](const UsbmuxClient& c) -> async::Task<std::shared_ptr<DualChannelClient>> {
      auto cs = co_await usbmux_connect(c, 1, kControlPort);
      auto vs = co_await usbmux_connect(c, 1, kVideoPort);
      if (!cs || !vs) co_return nullptr;
      co_return co_await DualChannelClient::connect(std::move(*cs), std::move(*vs), 2);
    }(c));
    accepter.join();
    client = r ? *r : nullptr;
    control.set_option(tcp::no_delay(true));
  }
};

struct RawPair {
  asio::io_context io;
  tcp::socket a{io}, b{io};
  RawPair() {
    tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    a.connect(acc.local_endpoint());
    b = acc.accept();
    a.set_option(tcp::no_delay(true));
    b.set_option(tcp::no_delay(true));
  }
};

VideoFrame make_frame(std::size_t size) {
  VideoFrame f;
  f.flags = protocol::kVideoFlagKeyframe;
  f.data.assign(size, 0x5A);
  return f;
}

void drain(tcp::socket& s, std::size_t total, std::vector<std::uint8_t>& buf) {
  std::size_t got = 0;
  while (got < total) got += s.read_some(asio::buffer(buf));
}

void BM_DualChannelVideo(benchmark::State& state) {
  Bench b;
  if (!b.client) {
    state.SkipWithError("no channel");
    return;
  }
  auto size = static_cast<std::size_t>(state.range(0));
  auto frame = make_frame(size);
  const std::size_t wire = size + 48;
  std::vector<std::uint8_t> buf(1 << 20);
  for (auto _ : state) {
    std::thread feeder([&] {
      for (int i = 0; i < kFramesPerIteration; ++i) {
        while (b.client->video_queue_len() >= 2) std::this_thread::yield();
        b.client->send_video(frame);
      }
    });
    drain(b.video, wire * kFramesPerIteration, buf);
    feeder.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerIteration * static_cast<std::int64_t>(wire));
  state.counters["dropped"] = static_cast<double>(b.client->video_frames_dropped());
}
BENCHMARK(BM_DualChannelVideo)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

void BM_RawTcpStream(benchmark::State& state) {
  RawPair p;
  auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t wire = size + 48;
  std::vector<std::uint8_t> out(wire, 0x5A), buf(1 << 20);
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < kFramesPerIteration; ++i) asio::write(p.a, asio::buffer(out));
    });
    drain(p.b, wire * kFramesPerIteration, buf);
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerIteration * static_cast<std::int64_t>(wire));
}
BENCHMARK(BM_RawTcpStream)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

// Ping from the tablet, Pong back: the channel's reader answers it itself.
void BM_PingPongRoundTrip(benchmark::State& state) {
  Bench b;
  if (!b.client) {
    state.SkipWithError("no channel");
    return;
  }
  // Keep the inbound queue drained so the reader never stops for room.
  auto drainer = b.rt.spawn([](std::shared_ptr<DualChannelClient> c) -> async::Task<void> {
    bool open = true;
    while (open) open = (co_await c->recv()).has_value();
  }(b.client));
  std::uint64_t seq = 0;
  transport::Bytes pong(10 + 24);
  for (auto _ : state) {
    auto ping = protocol::encode_message(protocol::Ping{++seq, 1});
    asio::write(b.control, asio::buffer(*ping));
    asio::read(b.control, asio::buffer(pong));
  }
  b.client->shutdown();
  (void)drainer.wait_for(1s);
}
BENCHMARK(BM_PingPongRoundTrip)->UseRealTime();

void BM_RawRoundTrip(benchmark::State& state) {
  RawPair p;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<std::uint8_t> in(26), out(34);
    std::error_code ec;
    while (!stop) {
      asio::read(p.b, asio::buffer(in), ec);
      if (ec) break;
      asio::write(p.b, asio::buffer(out), ec);
    }
  });
  std::vector<std::uint8_t> ping(26), pong(34);
  for (auto _ : state) {
    asio::write(p.a, asio::buffer(ping));
    asio::read(p.a, asio::buffer(pong));
  }
  stop = true;
  p.a.shutdown(tcp::socket::shutdown_both);
  echo.join();
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

}  // namespace
