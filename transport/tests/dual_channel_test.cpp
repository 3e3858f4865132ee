#include "base/log.hpp"
#include "transport/backpressure.hpp"
#include "transport/dual_channel.hpp"
#include "transport/standby.hpp"
#include "transport/tests/sim_peers.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

VideoFrame frame(std::uint64_t seq, bool key, std::size_t size = 4) {
  VideoFrame f;
  f.sequence = seq;
  f.timestamp_ns = seq * 1000;
  f.flags = key ? protocol::kVideoFlagKeyframe : 0;
  f.viewport = {0.25f, 0.5f, 0.5f, 0.5f};
  f.data.assign(size, static_cast<std::uint8_t>(seq));
  return f;
}

std::vector<std::uint64_t> seqs(const BackpressureQueue& q, async::Runtime& rt) {
  std::vector<std::uint64_t> out;
  while (q.len() > 0) out.push_back(rt.block_on(q.pop())->value().sequence);
  return out;
}

struct Warnings {
  std::mutex m;
  std::condition_variable logged;
  std::vector<std::string> lines;
  log::Capture cap{[this](const log::Record& r) {
    if (r.target != "display_transport::dual_channel") return;
    {
      std::lock_guard l(m);
      lines.push_back(r.message);
    }
    logged.notify_all();
  }};
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return lines;
  }
  bool wait_for(std::size_t n, async::Duration limit = kPatience) {
    std::unique_lock l(m);
    return logged.wait_for(l, limit, [&] { return lines.size() >= n; });
  }
};

// Waits (in real time) until `done` holds, looking again every millisecond.
template <class F>
bool eventually(F done, async::Duration limit = kPatience) {
  auto end = async::Clock::now() + limit;
  while (!done()) {
    if (async::Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Link : public VirtualTimePeers {
 protected:
  void SetUp() override {
    mux.attach(SimDevice{1, "SER"});
    mux.route_tablet(1, tablet);
  }
  // The channel's tasks run on `host`: the real-time runtime, or `vrt` for
  // the tests about time.
  std::shared_ptr<DualChannelClient> open(async::Duration write_limit = kChannelWriteLimit,
                                          async::Runtime* host = nullptr) {
    if (!host) host = &rt;
    auto r = host->block_on([](const UsbmuxClient& c, async::Duration limit) -> async::Task<std::shared_ptr<DualChannelClient>> {
      auto control = co_await usbmux_connect(c, 1, kControlPort);
      auto video = co_await usbmux_connect(c, 1, kVideoPort);
      if (!control || !video) co_return nullptr;
      co_return co_await DualChannelClient::connect(std::move(*control), std::move(*video), 2, limit);
    }(client, write_limit));
    EXPECT_TRUE(r && *r);
    EXPECT_TRUE(tablet.wait_control_connections(1, kPatience));
    return r ? *r : nullptr;
  }
  std::optional<protocol::ControlMessage> recv(DualChannelClient& c, async::Duration limit = kPatience) {
    auto r = rt.block_on(async::with_timeout(limit, c.recv()));
    if (!r || !*r || !**r) return std::nullopt;
    return ***r;
  }
  bool closed_within(DualChannelClient& c, async::Duration limit) {
    auto r = rt.block_on(async::with_timeout(limit, c.closed()));
    return r && *r;
  }

  UsbmuxClient client{mux.endpoint()};
};

}  // namespace

TEST(Backpressure, DropsTheOldestNonKeyframeAndNeverTheNewFrame) {
  async::Runtime rt;
  struct Case {
    std::size_t cap;
    std::vector<bool> waiting;
    bool push_key;
    std::vector<std::uint64_t> left;
  } cases[] = {
      {2, {true, false}, false, {1, 3}},  // key, non-key + non-key: the non-key goes
      {2, {true, true}, false, {2, 3}},   // two keys: the older key goes
      {2, {false, true}, true, {2, 3}},   // non-key, key: the non-key goes
      {1, {true}, false, {2}},            // capacity 1 replaces even a keyframe
      {0, {false}, true, {2}},            // capacity 0 acts as 1
  };
  for (const auto& c : cases) {
    BackpressureQueue q(c.cap);
    std::uint64_t seq = 1;
    for (bool key : c.waiting) EXPECT_FALSE(q.push(frame(seq++, key)));
    EXPECT_TRUE(q.push(frame(seq, c.push_key)));
    EXPECT_EQ(q.dropped(), 1u);
    EXPECT_EQ(seqs(q, rt), c.left);
  }
}

TEST(Backpressure, CloseEmptiesWakesAndRefuses) {
  async::Runtime rt;
  BackpressureQueue q(2);
  q.push(frame(1, false));
  q.push(frame(2, false));
  q.push(frame(3, false));
  EXPECT_EQ(q.dropped(), 1u);
  auto waiter_q = BackpressureQueue(2);
  auto waiting = rt.spawn(waiter_q.pop());
  std::this_thread::sleep_for(10ms);
  waiter_q.push(frame(9, true));
  EXPECT_EQ(waiting.wait_for(1s).value()->sequence, 9u);
  auto closing = rt.spawn(waiter_q.pop());
  std::this_thread::sleep_for(10ms);
  waiter_q.close();
  EXPECT_FALSE(closing.wait_for(1s).value().has_value());
  q.close();
  EXPECT_EQ(q.len(), 0u);
  EXPECT_EQ(q.dropped(), 1u);
  EXPECT_FALSE(q.push(frame(4, true)));
  EXPECT_FALSE(rt.block_on(q.pop()).value().has_value());
}

// The producer may write a frame itself only while the writer waits with
// nothing queued, and what it leaves goes to the writer ahead of the queue.
TEST(Backpressure, TheProducerWritesOnlyForAnIdleWriterAndItsRestGoesFirst) {
  BackpressureQueue q(2);
  EXPECT_FALSE(q.claim_idle_writer());  // no writer waiting yet
  std::mutex m;
  std::vector<std::pair<std::uint64_t, std::size_t>> taken;  // sequence, bytes already out
  std::thread writer([&] {
    while (auto item = q.take_wait()) {
      std::lock_guard lock(m);
      taken.emplace_back(item->frame.sequence, item->done);
    }
  });
  ASSERT_TRUE(eventually([&] { return q.claim_idle_writer(); }));
  EXPECT_FALSE(q.claim_idle_writer());  // one at a time
  q.push(frame(2, true));               // pushed meanwhile: the writer waits for the producer
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(taken.empty());
  }
  q.release_writer(BackpressureQueue::Started{frame(1, true), std::nullopt, 7});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return taken.size() == 2;
  }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(taken, (std::vector<std::pair<std::uint64_t, std::size_t>>{{1, 7}, {2, 0}}));
  }
  ASSERT_TRUE(eventually([&] { return q.claim_idle_writer(); }));
  q.release_writer(std::nullopt);  // written whole: nothing for the writer
  q.close();
  writer.join();
  EXPECT_FALSE(q.claim_idle_writer());
  std::lock_guard lock(m);
  EXPECT_EQ(taken.size(), 2u);
}

TEST_F(Link, PingIsAnsweredAndForwarded) {
  auto c = open();
  ASSERT_TRUE(c);
  tablet.send_control(protocol::Ping{7, 99});
  auto in = recv(*c);
  ASSERT_TRUE(in);
  EXPECT_EQ(std::get<protocol::Ping>(*in), (protocol::Ping{7, 99}));
  auto out = tablet.next_control(kPatience);
  ASSERT_TRUE(out);
  auto pong = std::get<protocol::Pong>(*out);
  EXPECT_EQ(pong.sequence, 7u);
  EXPECT_EQ(pong.tablet_value, 99u);
  EXPECT_NE(pong.host_time_ns, 0u);
  // send_control reaches the tablet and is acknowledged.
  auto sent = rt.block_on(c->send_control(protocol::KeyframeRequest{}));
  ASSERT_TRUE(sent && *sent);
  auto got = tablet.next_control(kPatience);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<protocol::KeyframeRequest>(*got));
}

TEST_F(Link, ABurstIsTakenInOneStepInOrder) {
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->try_recv());  // nothing yet, and no waiting
  Bytes burst;
  for (std::uint64_t i = 1; i <= 40; ++i) {
    auto f = TabletSim::frame(protocol::Ping{i, i});
    burst.insert(burst.end(), f.begin(), f.end());
  }
  tablet.send_control_raw(burst);
  std::vector<protocol::ControlMessage> got;
  while (got.size() < 40) {
    auto n = rt.block_on(async::with_timeout(kPatience, c->recv_many(got, 16)));
    ASSERT_TRUE(n && *n && **n > 0u);
    ASSERT_LE(**n, 16u);
  }
  ASSERT_EQ(got.size(), 40u);
  for (std::uint64_t i = 1; i <= 40; ++i) EXPECT_EQ(std::get<protocol::Ping>(got[i - 1]).sequence, i);
  // Every Ping was answered, in order, whichever way each Pong went out.
  for (std::uint64_t i = 1; i <= 40; ++i) EXPECT_EQ(std::get<protocol::Pong>(tablet.next_control(kPatience).value()).sequence, i);
  tablet.send_control(protocol::KeyframeRequest{});
  ASSERT_TRUE(eventually([&] {
    auto m = c->try_recv();
    return m && std::holds_alternative<protocol::KeyframeRequest>(*m);
  }));
  c->shutdown();
  std::vector<protocol::ControlMessage> after;
  EXPECT_EQ(rt.block_on(c->recv_many(after, 8)).value(), 0u);
}

TEST_F(Link, OversizedControlMessageIsAProtocolErrorAndTheChannelStaysUsable) {
  auto c = open();
  ASSERT_TRUE(c);
  protocol::TextInput big;
  big.text.assign(0x1000001, 'a');
  auto r = rt.block_on(c->send_control(big));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().kind(), TransportErrorKind::Protocol);
  EXPECT_EQ(r->error().wire_error()->kind, protocol::WireErrorKind::PayloadTooLarge);
  EXPECT_FALSE(c->is_closed());
  auto ok = rt.block_on(c->send_control(protocol::Goodbye{}));
  EXPECT_TRUE(ok && *ok);
}

TEST_F(Link, VideoFramesArriveWhole) {
  auto c = open();
  ASSERT_TRUE(c);
  for (std::uint64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(tablet.wait_video_frames(i - 1, kPatience));
    auto f = frame(i, i == 1, 100000 + i);
    c->send_video(f);
    ASSERT_TRUE(tablet.wait_video_frames(i, kPatience));
  }
  auto got = tablet.video_frames();
  ASSERT_EQ(got.size(), 3u);
  for (std::uint64_t i = 1; i <= 3; ++i) EXPECT_EQ(got[i - 1], frame(i, i == 1, 100000 + i));
  // The frame written with its data in place is byte-identical to the codec's.
  EXPECT_EQ(c->video_frames_dropped(), 0u);
  // The written frames' buffers came back for the producer, emptied, their pages kept.
  ASSERT_TRUE(eventually([&] { return c->frame_pool().waiting() == 3; }));
  auto reused = c->frame_pool().take();
  EXPECT_TRUE(reused.empty());
  EXPECT_GE(reused.capacity(), 100001u);
}

// Back to back, so frames start on the producer's thread while the writer
// waits, stop part-way when the socket is full, and queue behind: whatever
// is not dropped arrives whole and in order.
TEST_F(Link, VideoFramesSentBackToBackArriveWholeAndInOrder) {
  auto c = open();
  ASSERT_TRUE(c);
  const std::size_t sizes[] = {4, 3 << 20, 70000, 1 << 20, 5, 2 << 20, 300000, 9};
  std::uint64_t seq = 0;
  for (int round = 0; round < 3; ++round) {
    for (auto size : sizes) {
      ++seq;
      c->send_video(frame(seq, true, size));
    }
  }
  const auto sent = seq;
  ASSERT_TRUE(eventually([&] { return tablet.video_frames().size() + c->video_frames_dropped() == sent; }));
  auto got = tablet.video_frames();
  ASSERT_FALSE(got.empty());
  std::uint64_t last = 0;
  for (const auto& f : got) {
    EXPECT_GT(f.sequence, last);
    last = f.sequence;
    EXPECT_EQ(f, frame(f.sequence, true, sizes[(f.sequence - 1) % std::size(sizes)]));
  }
  EXPECT_EQ(got.back().sequence, sent);  // the newest frame always gets in
}

TEST_F(Link, OversizedVideoFrameIsDroppedWithAWarning) {
  Warnings w;
  auto c = open();
  ASSERT_TRUE(c);
  c->send_video(frame(1, true, 16777179));
  ASSERT_TRUE(w.wait_for(1, kPatience));
  EXPECT_EQ(w.get()[0], "[transport] dropping oversized video frame: payload too large: 16777217 bytes");
  c->send_video(frame(2, true, 16777178));
  ASSERT_TRUE(tablet.wait_video_frames(1, kPatience));
  EXPECT_EQ(tablet.video_frames()[0].data.size(), 16777178u);
}

TEST_F(Link, BadMagicTearsDownAndRecvEndsAfterQueuedMessages) {
  Warnings w;
  auto c = open();
  ASSERT_TRUE(c);
  Bytes bytes = TabletSim::frame(protocol::Goodbye{});
  // A payload that does not decode is skipped; the frame after it still arrives.
  Bytes bad_ping = TabletSim::frame(protocol::Ping{1, 2});
  bad_ping.resize(bad_ping.size() - 1);
  bad_ping[6] = 15;  // 15-byte Ping payload
  bytes.insert(bytes.end(), bad_ping.begin(), bad_ping.end());
  auto text = TabletSim::frame(protocol::TextInput{"after"});
  bytes.insert(bytes.end(), text.begin(), text.end());
  for (std::uint8_t b : {0x34, 0x12, 0x00, 0x00, 1, 3, 0, 0, 0, 0}) bytes.push_back(b);
  tablet.send_control_raw(bytes);
  EXPECT_TRUE(closed_within(*c, kPatience));
  EXPECT_TRUE(std::holds_alternative<protocol::Goodbye>(recv(*c).value()));
  EXPECT_EQ(std::get<protocol::TextInput>(recv(*c).value()).text, "after");
  EXPECT_FALSE(recv(*c));
  auto lines = w.get();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[transport] ignoring invalid control message payload: truncated frame");
  EXPECT_EQ(lines[1], "[transport] control wire frame error, tearing down stream: invalid magic 0x00001234");
}

TEST_F(Link, VideoStreamEndRaisesTheSignalQuietly) {
  Warnings w;
  auto c = open(kChannelWriteLimit, &vrt);
  ASSERT_TRUE(c);
  ASSERT_TRUE(tablet.wait_video_connections(1, kPatience));
  tablet.send_video_raw(Bytes(10000, 0xAB));  // read and discarded
  tablet.close_video();
  // The grace after the stream's end is the only timer; the signal waits for all of it.
  ASSERT_EQ(clock.wait_next_within(50ms), async::Duration(50ms));
  clock.advance(50ms - 1ns);
  EXPECT_FALSE(c->is_closed());
  clock.advance(1ns);
  EXPECT_TRUE(closed_within(*c, kPatience));
  EXPECT_TRUE(w.get().empty());
}

TEST_F(Link, ShutdownTwiceAndLastReleaseClosesTheStreams) {
  auto c = open();
  ASSERT_TRUE(c);
  c->shutdown();
  c->shutdown();
  EXPECT_TRUE(c->is_closed());
  EXPECT_FALSE(c->send_video(frame(1, true)));
  auto r = rt.block_on(c->send_control(protocol::Goodbye{}));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().kind(), TransportErrorKind::Disconnected);
  EXPECT_FALSE(recv(*c));
  // A second channel dropped without shutdown: the tablet sees its control stream end.
  auto d = open();
  ASSERT_TRUE(tablet.wait_control_connections(2, kPatience));
  d.reset();
  tablet.send_control(protocol::Ping{1, 1});  // written into a closed peer: no crash
}

TEST_F(Link, StandbyProbeGetsTheTrimmedIdentityAndThenTheNextOne) {
  Bytes reply = TabletSim::frame(protocol::Identity{" \t\n ", std::nullopt});
  auto first = TabletSim::frame(protocol::Identity{"  iPad13,4\r\n", std::nullopt});
  auto second = TabletSim::frame(protocol::Identity{"iPad14,1", protocol::IdentitySize{10, 20}});
  reply.insert(reply.end(), first.begin(), first.end());
  reply.insert(reply.end(), second.begin(), second.end());
  tablet.set_hello_reply(reply);
  auto link = rt.block_on(open_standby_link(client, 1, std::string("{\"profiles\":[]}")));
  ASSERT_TRUE(link);
  ASSERT_TRUE(*link) << (*link).error().message();
  EXPECT_EQ((*link)->identity, (StandbyIdentity{"iPad13,4", std::nullopt}));
  auto next = rt.block_on(next_identity(**link));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (StandbyIdentity{"iPad14,1", protocol::IdentitySize{10, 20}}));
  // The tablet saw the hello and then the workspace.
  EXPECT_TRUE(std::holds_alternative<protocol::StandbyHello>(tablet.next_control(kPatience).value()));
  auto ws = std::get<protocol::WorkspaceConfigMessage>(tablet.next_control(kPatience).value());
  EXPECT_EQ(std::string(ws.json.begin(), ws.json.end()), "{\"profiles\":[]}");
  // The link ends when the tablet closes it.
  tablet.close_control();
  auto ended = rt.block_on(next_identity(**link));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

TEST_F(Link, StandbyProbeFailures) {
  {
    Warnings w;
    tablet.set_hello_reply({0x34, 0x12, 0, 0, 1, 7, 0, 0, 0, 0});
    auto r = rt.block_on(open_standby_link(client, 1, std::nullopt));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind(), TransportErrorKind::Disconnected);
    ASSERT_EQ(w.get().size(), 1u);
    EXPECT_EQ(w.get()[0], "[transport] standby wire frame error, tearing down stream: invalid magic 0x00001234");
  }
  {
    Warnings w;
    tablet.set_hello_reply({});
    auto pending = rt.spawn(open_standby_link(client, 1, std::nullopt));
    ASSERT_TRUE(tablet.wait_control_connections(2, kPatience));
    EXPECT_TRUE(std::holds_alternative<protocol::StandbyHello>(tablet.next_control(kPatience).value()));
    tablet.close_control();
    auto r = pending.wait_for(kPatience);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind(), TransportErrorKind::Disconnected);
    EXPECT_TRUE(w.get().empty());
  }
  auto refused = rt.block_on(open_standby_link(client, 2, std::nullopt));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error().kind(), TransportErrorKind::UsbmuxdDeviceNotFound);
}

TEST_F(Link, StandbyNoticeDeliversKindSix) {
  auto r = rt.block_on(send_standby_notice(client, 1));
  ASSERT_TRUE(r && *r);
  auto got = tablet.next_control(kPatience);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<protocol::StandbyNotice>(*got));
}

namespace {

// A control message far larger than the socket buffers between the host and
// a relay that reads nothing.
protocol::TextInput big_text() {
  protocol::TextInput t;
  t.text.assign(12 << 20, 'a');
  return t;
}

}  // namespace

TEST_F(Link, PongIsDroppedNotQueuedWhileTheControlOutboundQueueIsFull) {
  Warnings w;
  auto c = open(kPatience * 2);  // the writer waits as long as this test needs
  ASSERT_TRUE(c);
  mux.set_relay_paused(true);
  using Send = async::TaskHandle<TransportResult<void>>;
  std::vector<Send> sends;
  // One strand: each send queues its message before the next one starts, so
  // the big frame is first and the writer stalls in it.
  auto strand = async::new_strand(rt.executor());
  sends.push_back(async::spawn_on(strand, c->send_control(big_text())));
  for (std::size_t i = 0; i < kControlOutboundCapacity; ++i)
    sends.push_back(async::spawn_on(strand, c->send_control(protocol::Goodbye{})));
  // Full: the 64 behind the big frame (or, until the writer takes it, the big
  // frame, 63 and one waiting for room).
  ASSERT_TRUE(eventually([&] { return c->control_queue_len() == kControlOutboundCapacity; }));
  tablet.send_control(protocol::Ping{7, 70});
  ASSERT_TRUE(w.wait_for(1));
  EXPECT_EQ(w.get(), std::vector<std::string>{"[transport] control outbound queue full; dropping Pong seq=7"});
  EXPECT_EQ(std::get<protocol::Ping>(recv(*c).value()), (protocol::Ping{7, 70}));
  EXPECT_FALSE(c->is_closed());

  mux.set_relay_paused(false);
  for (auto& s : sends) {
    auto r = s.wait_for(kPatience);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
  }
  EXPECT_TRUE(std::holds_alternative<protocol::TextInput>(tablet.next_control(kPatience).value()));
  for (std::size_t i = 0; i < kControlOutboundCapacity; ++i)
    ASSERT_TRUE(std::holds_alternative<protocol::Goodbye>(tablet.next_control(kPatience).value())) << i;
  // With room again, the next Ping is answered, and nothing came before its Pong.
  tablet.send_control(protocol::Ping{8, 80});
  EXPECT_EQ(std::get<protocol::Pong>(tablet.next_control(kPatience).value()).sequence, 8u);
}

TEST_F(Link, AStalledStreamHitsTheWriteLimit) {
  const auto limit = 200ms;
  struct Case {
    bool control;
    std::string warning;
  } cases[] = {
      {true, "[transport] control write timed out after 200ms"},
      {false, "[transport] video write timed out after 200ms"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.warning);
    Warnings w;
    auto c = open(limit, &vrt);
    ASSERT_TRUE(c);
    mux.set_relay_paused(true);
    std::optional<async::TaskHandle<TransportResult<void>>> ack;
    if (k.control) ack = rt.spawn(c->send_control(big_text()));
    else c->send_video(frame(1, true, 12 << 20));
    // The writer's limit is the only short timer; the stream gets all of it.
    ASSERT_EQ(clock.wait_next_within(limit), limit);
    clock.advance(limit - 1ns);
    EXPECT_FALSE(c->is_closed());
    clock.advance(1ns);
    EXPECT_TRUE(closed_within(*c, kPatience));
    ASSERT_TRUE(w.wait_for(1));
    EXPECT_EQ(w.get(), std::vector<std::string>{k.warning});
    if (ack) {
      auto r = ack->wait_for(kPatience);
      ASSERT_TRUE(r);
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error().debug(), "Io(TimedOut(\"control write timed out\"))");
      // The writer is gone: later sends learn it at once.
      auto later = rt.block_on(c->send_control(protocol::Goodbye{}));
      ASSERT_TRUE(later);
      EXPECT_EQ(later->error().kind(), TransportErrorKind::Disconnected);
    }
    c->shutdown();
    mux.set_relay_paused(false);
  }
}

TEST_F(Link, AStalledStandbyLinkHitsTheWriteLimit) {
  const auto limit = 200ms;
  mux.set_relay_paused(true);
  // The introduction with a workspace that cannot get through.
  auto with_workspace = rt.block_on(open_standby_link(client, 1, std::string(12 << 20, ' '), limit));
  ASSERT_TRUE(with_workspace);
  ASSERT_FALSE(*with_workspace);
  EXPECT_EQ(with_workspace->error().debug(), "Io(TimedOut(\"standby workspace write timed out\"))");
  // One control frame on a link whose peer stopped reading.
  auto stalled = rt.block_on([](const UsbmuxClient& c, async::Duration limit) -> async::Task<TransportResult<void>> {
    auto s = co_await usbmux_connect(c, 1, kControlPort);
    if (!s) co_return fail(s.error());
    Bytes frame = TabletSim::frame(big_text());
    co_return co_await write_standby_control(*s, frame, limit);
  }(client, limit));
  ASSERT_TRUE(stalled);
  ASSERT_FALSE(*stalled);
  EXPECT_EQ(stalled->error().debug(), "Io(TimedOut(\"standby control write timed out\"))");
}
