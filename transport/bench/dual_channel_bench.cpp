// Video throughput and Ping round trip through the dual channel and the
// simulated usbmuxd relay, each beside two raw TCP references of the same
// bytes: plain sockets through the same simulated relay (what the channel
// itself costs), and plain sockets straight over loopback (what the relay's
// extra hop costs on top).

#include "transport/dual_channel.hpp"
#include "transport/stream_io.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace slatewing;
using namespace slatewing::transport;
using asio::ip::tcp;

namespace {

constexpr int kFramesPerIteration = 8;
constexpr std::size_t kPingSize = 10 + 16;  // frame header, sequence, tablet time
constexpr std::size_t kPongSize = 10 + 24;  // and the host time

// The simulated usbmuxd with one device whose two tablet ports are plain
// acceptors: the benchmark thread plays the tablet app with plain sockets.
struct Relay {
  async::Runtime rt;
  usbmux_sim::UsbmuxSim mux;
  asio::io_context io;
  tcp::acceptor control_acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::acceptor video_acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  UsbmuxClient client{mux.endpoint()};

  Relay() {
    mux.attach(usbmux_sim::SimDevice{1, "B"});
    mux.route(1, kControlPort, control_acc.local_endpoint());
    mux.route(1, kVideoPort, video_acc.local_endpoint());
  }

  // Host side through the relay, tablet side as accepted; nullopt on failure.
  std::optional<std::pair<TcpStream, tcp::socket>> open(std::uint16_t port) {
    tcp::socket tablet(io);
    std::thread accepter([&] { tablet = (port == kControlPort ? control_acc : video_acc).accept(); });
    auto host = rt.block_on([](const UsbmuxClient& c, std::uint16_t p) -> async::Task<std::optional<TcpStream>> {
      auto s = co_await usbmux_connect(c, 1, p);
      if (!s) co_return std::nullopt;
      co_return std::move(*s);
    }(client, port));
    if (!host || !*host) {
      ErrorCode ec;
      control_acc.close(ec);
      video_acc.close(ec);
    }
    accepter.join();
    if (!host || !*host) return std::nullopt;
    tablet.set_option(tcp::no_delay(true));
    return std::pair{std::move(**host), std::move(tablet)};
  }
};

// A dual channel through the relay.
struct Channel {
  Relay relay;
  tcp::socket control{relay.io}, video{relay.io};
  std::shared_ptr<DualChannelClient> client;

  Channel() {
    auto c = relay.open(kControlPort);
    auto v = relay.open(kVideoPort);
    if (!c || !v) return;
    control = std::move(c->second);
    video = std::move(v->second);
    client = DualChannelClient::start(relay.rt.executor(), std::move(c->first), std::move(v->first), 2);
  }
};

struct DirectPair {
  asio::io_context io;
  tcp::socket a{io}, b{io};
  DirectPair() {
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

std::size_t wire_size(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) + 48; }

void drain(tcp::socket& s, std::size_t total, std::vector<std::uint8_t>& buf) {
  std::size_t got = 0;
  while (got < total) got += s.read_some(asio::buffer(buf));
}

// Times `feed` (on a thread of its own) against the tablet thread reading
// kFramesPerIteration frames of the wire size from `sink`. `prepare` runs
// untimed before each round.
template <class Prepare, class Feed>
void stream_frames(benchmark::State& state, tcp::socket& sink, Prepare prepare, Feed feed) {
  const std::size_t wire = wire_size(state);
  std::vector<std::uint8_t> buf(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    state.ResumeTiming();
    std::thread feeder(feed);
    drain(sink, wire * kFramesPerIteration, buf);
    feeder.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerIteration *
                          static_cast<std::int64_t>(wire));
}

// Plain blocking writes of whole frames, each handed to the system at once
// (the same way the channel hands them).
void write_frames(tcp::socket& s, const std::vector<std::uint8_t>& frame) {
  for (int i = 0; i < kFramesPerIteration; ++i) asio::write(s, asio::buffer(frame), WholeRemainder{});
}

// Capture thread stand-in: hands over a buffer of its own per access unit,
// as the encoder gives one, keeping at most the queue's two waiting. Making
// those buffers is the encoder's work, so it happens outside the timing;
// the channel frees each one after writing it, inside.
void BM_DualChannelVideo(benchmark::State& state) {
  Channel ch;
  if (!ch.client) return state.SkipWithError("no channel");
  const auto frame = make_frame(static_cast<std::size_t>(state.range(0)));
  std::vector<VideoFrame> round;
  stream_frames(
      state, ch.video, [&] { round.assign(kFramesPerIteration, frame); },
      [&] {
        for (auto& f : round) {
          while (ch.client->video_queue_len() >= 2) std::this_thread::yield();
          ch.client->send_video(std::move(f));
        }
      });
  state.counters["dropped"] = static_cast<double>(ch.client->video_frames_dropped());
}
BENCHMARK(BM_DualChannelVideo)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

void BM_RawRelayStream(benchmark::State& state) {
  Relay relay;
  auto pair = relay.open(kVideoPort);
  if (!pair) return state.SkipWithError("no relay");
  std::vector<std::uint8_t> frame(wire_size(state), 0x5A);
  stream_frames(state, pair->second, [] {}, [&] { write_frames(pair->first, frame); });
}
BENCHMARK(BM_RawRelayStream)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

void BM_RawDirectStream(benchmark::State& state) {
  DirectPair p;
  std::vector<std::uint8_t> frame(wire_size(state), 0x5A);
  stream_frames(state, p.b, [] {}, [&] { write_frames(p.a, frame); });
}
BENCHMARK(BM_RawDirectStream)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

// The tablet thread sends a Ping and waits for the Pong; `tablet` is its socket.
void ping_loop(benchmark::State& state, tcp::socket& tablet) {
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> pong(kPongSize);
  for (auto _ : state) {
    auto ping = protocol::encode_message(protocol::Ping{++seq, 1});
    asio::write(tablet, asio::buffer(*ping));
    asio::read(tablet, asio::buffer(pong));
  }
}

// A plain thread answering every Ping-sized read with a Pong-sized write.
struct Echo {
  std::thread t;
  explicit Echo(tcp::socket& s) : t([&s] {
    std::vector<std::uint8_t> in(kPingSize), out(kPongSize);
    ErrorCode ec;
    while (!ec) {
      asio::read(s, asio::buffer(in), ec);
      if (!ec) asio::write(s, asio::buffer(out), ec);
    }
  }) {}
  void stop(tcp::socket& peer) {
    ErrorCode ec;
    peer.shutdown(tcp::socket::shutdown_both, ec);
    t.join();
  }
};

// The channel's control reader answers the Ping itself.
void BM_PingPongRoundTrip(benchmark::State& state) {
  Channel ch;
  if (!ch.client) return state.SkipWithError("no channel");
  // Keep the inbound queue drained so the reader never stops for room.
  auto drainer = ch.relay.rt.spawn([](std::shared_ptr<DualChannelClient> c) -> async::Task<void> {
    bool open = true;
    while (open) open = (co_await c->recv()).has_value();
  }(ch.client));
  ping_loop(state, ch.control);
  ch.client->shutdown();
  (void)drainer.wait_for(1s);
}
BENCHMARK(BM_PingPongRoundTrip)->UseRealTime();

void BM_RawRelayRoundTrip(benchmark::State& state) {
  Relay relay;
  auto pair = relay.open(kControlPort);
  if (!pair) return state.SkipWithError("no relay");
  Echo echo(pair->first);
  ping_loop(state, pair->second);
  echo.stop(pair->second);
}
BENCHMARK(BM_RawRelayRoundTrip)->UseRealTime();

void BM_RawDirectRoundTrip(benchmark::State& state) {
  DirectPair p;
  Echo echo(p.b);
  ping_loop(state, p.a);
  echo.stop(p.a);
}
BENCHMARK(BM_RawDirectRoundTrip)->UseRealTime();

}  // namespace
