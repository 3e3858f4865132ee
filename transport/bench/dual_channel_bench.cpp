// Video throughput, Ping round trip and inbound pencil samples through the
// dual channel, over direct loopback (the product's own cost) and through
// the simulated usbmuxd relay, each beside raw TCP references of the same
// bytes with the same socket options: plain sockets through the same relay,
// and plain sockets straight over loopback. Every figure carries the load
// average it was measured under (counter load1, and the context at the top).

#include "base/testing/bench_load.hpp"
#include "transport/dual_channel.hpp"
#include "transport/stream_io.hpp"
#include "tools/usbmux_sim/plain_relay.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "transport/socket_tuning.hpp"

using namespace std::chrono_literals;
using namespace slatewing;
using namespace slatewing::transport;
using asio::ip::tcp;

namespace {

using slatewing::testing::record_load;


constexpr int kFramesPerIteration = 8;
constexpr std::size_t kPingSize = 10 + 16;  // frame header, sequence, tablet time
constexpr std::size_t kPongSize = 10 + 24;  // and the host time

using Relay = usbmux_sim::PlainRelay;

// A dual channel through the relay.
struct Channel {
  Relay relay;
  tcp::socket control{relay.io}, video{relay.io};
  std::shared_ptr<DualChannelClient> client;
  async::Runtime& rt = relay.rt;

  Channel() {
    auto c = relay.open(kControlPort);
    auto v = relay.open(kVideoPort);
    if (!c || !v) return;
    control = std::move(c->second);
    video = std::move(v->second);
    client = DualChannelClient::start(relay.rt.executor(), std::move(c->first), std::move(v->first), 2);
  }
};

// A dual channel straight over loopback: the tablet's sockets are accepted
// here, with the options the relay's side has (no delay).
struct DirectChannel {
  async::Runtime rt;
  asio::io_context io;
  tcp::socket control{io}, video{io};
  std::shared_ptr<DualChannelClient> client;

  DirectChannel() {
    auto pair = [&](tcp::socket& tablet) {
      tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
      TcpStream host(rt.context());
      host.connect(acc.local_endpoint());
      tablet = acc.accept();
      tablet.set_option(tcp::no_delay(true));
      return host;
    };
    auto c = pair(control);
    auto v = pair(video);
    client = DualChannelClient::start(rt.executor(), std::move(c), std::move(v), 2);
  }
};

// Two plain sockets over loopback with the channel's options: `a` is the
// host's end (no delay, keep-alive, and for video the channel's buffer
// sizes), `b` the tablet's (no delay).
struct DirectPair {
  asio::io_context io;
  tcp::socket a{io}, b{io};
  explicit DirectPair(bool video = false) {
    tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
    a.connect(acc.local_endpoint());
    b = acc.accept();
    set_no_delay(a);
    set_keep_alive(a);
    if (video) set_buffer_sizes(a, 262144, 262144);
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
template <class Ch>
void BM_DualChannelVideo(benchmark::State& state) {
  Ch ch;
  if (!ch.client) return state.SkipWithError("no channel");
  const auto frame = make_frame(static_cast<std::size_t>(state.range(0)));
  std::vector<VideoFrame> round;
  stream_frames(
      state, ch.video, [&] { round.assign(kFramesPerIteration, frame); },
      [&] {
        for (auto& f : round) {
          // Room comes when the writer is done with a frame and hands its buffer back.
          while (ch.client->video_queue_len() >= 2) (void)ch.client->frame_pool().take_returned(1s);
          ch.client->send_video(std::move(f));
        }
      });
  state.counters["dropped"] = static_cast<double>(ch.client->video_frames_dropped());
  record_load(state);
}
BENCHMARK(BM_DualChannelVideo<DirectChannel>)->Name("BM_DualChannelVideo/direct")->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();
BENCHMARK(BM_DualChannelVideo<Channel>)->Name("BM_DualChannelVideo/relay")->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

// Filling a frame buffer of range(0) bytes for the encoder's output: a fresh
// one each time (what the producer did) or one handed back by the writer.
void BM_FrameBufferFresh(benchmark::State& state) {
  const std::vector<std::uint8_t> src(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> b(src.begin(), src.end());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  record_load(state);
}
BENCHMARK(BM_FrameBufferFresh)->Arg(256 << 10)->Arg(2 << 20);

void BM_FrameBufferPooled(benchmark::State& state) {
  const std::vector<std::uint8_t> src(static_cast<std::size_t>(state.range(0)), 0x5A);
  FramePool pool;
  for (auto _ : state) {
    auto b = pool.take();
    b.assign(src.begin(), src.end());
    benchmark::DoNotOptimize(b.data());
    pool.give_back(std::move(b));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  record_load(state);
}
BENCHMARK(BM_FrameBufferPooled)->Arg(256 << 10)->Arg(2 << 20);

// Baseline: a copy into a buffer that is already warm.
void BM_FrameBufferWarmCopy(benchmark::State& state) {
  const std::vector<std::uint8_t> src(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  record_load(state);
}
BENCHMARK(BM_FrameBufferWarmCopy)->Arg(256 << 10)->Arg(2 << 20);

void BM_RawRelayStream(benchmark::State& state) {
  Relay relay;
  auto pair = relay.open(kVideoPort);
  if (!pair) return state.SkipWithError("no relay");
  std::vector<std::uint8_t> frame(wire_size(state), 0x5A);
  stream_frames(state, pair->second, [] {}, [&] { write_frames(pair->first, frame); });
  record_load(state);
}
BENCHMARK(BM_RawRelayStream)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime();

void BM_RawDirectStream(benchmark::State& state) {
  DirectPair p(true);
  std::vector<std::uint8_t> frame(wire_size(state), 0x5A);
  stream_frames(state, p.b, [] {}, [&] { write_frames(p.a, frame); });
  record_load(state);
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

// Takes every message until the channel ends, counting them in `taken`.
async::Task<void> take_all(std::shared_ptr<DualChannelClient> c, std::atomic<std::uint64_t>* taken) {
  bool open = true;
  while (open) {
    auto m = co_await c->recv();
    open = m.has_value();
    if (open && taken) taken->fetch_add(1, std::memory_order_release);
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
template <class Ch>
void BM_PingPongRoundTrip(benchmark::State& state) {
  Ch ch;
  if (!ch.client) return state.SkipWithError("no channel");
  // Keep the inbound queue drained so the reader never stops for room.
  auto drainer = ch.rt.spawn(take_all(ch.client, nullptr));
  ping_loop(state, ch.control);
  ch.client->shutdown();
  (void)drainer.wait_for(1s);
  record_load(state);
}
BENCHMARK(BM_PingPongRoundTrip<DirectChannel>)->Name("BM_PingPongRoundTrip/direct")->UseRealTime();
BENCHMARK(BM_PingPongRoundTrip<Channel>)->Name("BM_PingPongRoundTrip/relay")->UseRealTime();

void BM_RawRelayRoundTrip(benchmark::State& state) {
  Relay relay;
  auto pair = relay.open(kControlPort);
  if (!pair) return state.SkipWithError("no relay");
  Echo echo(pair->first);
  ping_loop(state, pair->second);
  echo.stop(pair->second);
  record_load(state);
}
BENCHMARK(BM_RawRelayRoundTrip)->UseRealTime();

void BM_RawDirectRoundTrip(benchmark::State& state) {
  DirectPair p;
  Echo echo(p.b);
  ping_loop(state, p.a);
  echo.stop(p.a);
  record_load(state);
}
BENCHMARK(BM_RawDirectRoundTrip)->UseRealTime();

// ------------------------------------------------------------ inbound pencil

constexpr int kBurst = 256;

protocol::PencilEvent sample(std::uint64_t seq) {
  protocol::PencilEvent e;
  e.event_type = protocol::PencilEventType{1};
  e.sequence = seq;
  e.x = 0.5f;
  e.y = 0.25f;
  e.pressure = 0.7f;
  return e;
}

// `n` samples framed back to back, as a coalesced burst arrives.
Bytes burst_bytes(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    auto f = protocol::encode_message(sample(static_cast<std::uint64_t>(i)));
    out.insert(out.end(), f->begin(), f->end());
  }
  return out;
}

// Takes `n` messages from the channel, one recv each.
async::Task<int> take_each(std::shared_ptr<DualChannelClient> c, int n) {
  int got = 0;
  while (got < n) {
    auto m = co_await c->recv();
    if (!m) break;
    ++got;
  }
  co_return got;
}

// A burst of 256 samples from the tablet's socket to the consumer task,
// timed from the write until the consumer has the last one; per message.
template <class Ch>
void BM_InboundBurst(benchmark::State& state) {
  Ch ch;
  if (!ch.client) return state.SkipWithError("no channel");
  const Bytes burst = burst_bytes(kBurst);
  for (auto _ : state) {
    asio::write(ch.control, asio::buffer(burst));
    auto got = ch.rt.block_on(take_each(ch.client, kBurst));
    if (!got || *got != kBurst) return state.SkipWithError("channel ended");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  record_load(state);
}
BENCHMARK(BM_InboundBurst<DirectChannel>)->Name("BM_InboundBurst/direct")->UseRealTime();
BENCHMARK(BM_InboundBurst<Channel>)->Name("BM_InboundBurst/relay")->UseRealTime();

// Takes `n` messages from the channel, each wake-up draining what is queued.
async::Task<int> take_batches(std::shared_ptr<DualChannelClient> c, int n) {
  std::vector<protocol::ControlMessage> got;
  got.reserve(static_cast<std::size_t>(n));
  while (got.size() < static_cast<std::size_t>(n)) {
    auto k = co_await c->recv_many(got, static_cast<std::size_t>(n) - got.size());
    if (k == 0) break;
  }
  co_return static_cast<int>(got.size());
}

// The same burst taken with recv_many: one lock per batch on the consumer's side.
template <class Ch>
void BM_InboundBurstDrained(benchmark::State& state) {
  Ch ch;
  if (!ch.client) return state.SkipWithError("no channel");
  const Bytes burst = burst_bytes(kBurst);
  for (auto _ : state) {
    asio::write(ch.control, asio::buffer(burst));
    auto got = ch.rt.block_on(take_batches(ch.client, kBurst));
    if (!got || *got != kBurst) return state.SkipWithError("channel ended");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  record_load(state);
}
BENCHMARK(BM_InboundBurstDrained<DirectChannel>)->Name("BM_InboundBurstDrained/direct")->UseRealTime();
BENCHMARK(BM_InboundBurstDrained<Channel>)->Name("BM_InboundBurstDrained/relay")->UseRealTime();

// The raw reference: the same burst through a plain socket into a reader
// thread that frames and decodes every message, as the channel's reader does.
void BM_RawInboundBurst(benchmark::State& state) {
  DirectPair p;
  const Bytes burst = burst_bytes(kBurst);
  for (auto _ : state) {
    asio::write(p.b, asio::buffer(burst));
    protocol::FrameReader reader;
    std::vector<std::uint8_t> buf(8192);
    int got = 0;
    while (got < kBurst) {
      reader.append(std::span(buf.data(), p.a.read_some(asio::buffer(buf))));
      while (auto f = protocol::decode_frame(reader)) {
        if (!*f) break;
        auto m = protocol::decode_message(std::move(**f));
        benchmark::DoNotOptimize(m);
        ++got;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  record_load(state);
}
BENCHMARK(BM_RawInboundBurst)->UseRealTime();

// One sample's latency: written by the tablet, taken by a consumer task that
// raises a flag the benchmark thread spins on.
template <class Ch>
void BM_InboundSample(benchmark::State& state) {
  Ch ch;
  if (!ch.client) return state.SkipWithError("no channel");
  std::atomic<std::uint64_t> taken{0};
  auto consumer = ch.rt.spawn(take_all(ch.client, &taken));
  const Bytes one = burst_bytes(1);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    asio::write(ch.control, asio::buffer(one));
    ++sent;
    while (taken.load(std::memory_order_acquire) < sent) {
    }
  }
  ch.client->shutdown();
  (void)consumer.wait_for(1s);
  record_load(state);
}
BENCHMARK(BM_InboundSample<DirectChannel>)->Name("BM_InboundSample/direct")->UseRealTime();

// The raw reference: one sample's way through a plain socket to a reader
// thread blocked in read, which raises the flag.
void BM_RawInboundSample(benchmark::State& state) {
  DirectPair p;
  std::atomic<std::uint64_t> taken{0};
  const Bytes one = burst_bytes(1);
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(one.size());
    ErrorCode ec;
    while (!ec) {
      asio::read(p.a, asio::buffer(buf), ec);
      if (!ec) taken.fetch_add(1, std::memory_order_release);
    }
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    asio::write(p.b, asio::buffer(one));
    ++sent;
    while (taken.load(std::memory_order_acquire) < sent) {
    }
  }
  ErrorCode ec;
  p.b.shutdown(tcp::socket::shutdown_both, ec);
  reader.join();
  record_load(state);
}
BENCHMARK(BM_RawInboundSample)->UseRealTime();

}  // namespace
