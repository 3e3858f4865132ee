#include "transport/dual_channel.hpp"

#include "base/duration.hpp"
#include "base/log.hpp"
#include "transport/socket_tuning.hpp"
#include "transport/stream_io.hpp"

#include <boost/asio/as_tuple.hpp>

#include <array>

namespace slatewing::transport {

using namespace std::chrono_literals;
using asio::as_tuple;
using async::Task;
using async::use_awaitable;

namespace {

const log::Logger logger{"display_transport::dual_channel"};
constexpr auto kOutboundWait = 4s;
constexpr auto kVideoEndGrace = 50ms;
constexpr int kVideoBuffer = 262144;

using SharedSocket = std::shared_ptr<TcpStream>;
using protocol::kVideoFieldsSize;

// What the control stream's writer and reader share, touched only on the
// stream's strand: the reader writes a Pong itself only while the writer is
// not inside a frame, and holds the writer back while it finishes one.
struct ControlStreamState {
  bool writer_in_frame = false;
  bool reader_in_frame = false;
  async::Notify reader_done;
};
using SharedControlState = std::shared_ptr<ControlStreamState>;

void release_send_half(TcpStream& s) {
  ErrorCode ec;
  s.shutdown(TcpStream::shutdown_send, ec);
}

Task<void> control_writer(SharedSocket sock, SharedControlState state, async::BoundedReceiver<ControlOutbound> queue,
                          async::WatchSender<bool> signal, async::Duration limit) {
  bool running = true;
  while (running) {
    auto item = co_await queue.recv();
    if (!item) break;
    while (state->reader_in_frame) co_await state->reader_done.notified();
    state->writer_in_frame = true;
    auto written = co_await write_all_within(limit, *sock, asio::buffer(item->frame));
    state->writer_in_frame = false;
    std::optional<TransportError> error;
    if (!written) {
      logger.warn("[transport] control write timed out after {}", base::format_duration(limit));
      error = TransportError::io_timeout("control write timed out");
    } else if (*written) {
      logger.warn("[transport] control write failed: {}", written->message());
      error = TransportError::io(*written);
    }
    if (item->ack) {
      if (error) item->ack->send(fail(*error));
      else item->ack->send(TransportResult<void>{});
    }
    running = !error;
  }
  signal.set(true);
  queue.close();  // queued items are discarded: their senders see Disconnected
  release_send_half(*sock);
}

// Writes a Pong straight to the socket when nothing else is being written
// and nothing waits to be: true when it went out (or is on its way out),
// false when it must be queued instead. A write error is left for the
// writer to meet and report.
Task<bool> write_pong_directly(TcpStream& sock, ControlStreamState& state,
                               const async::BoundedSender<ControlOutbound>& outbound, const Bytes& pong,
                               async::WatchSender<bool>& signal, async::Duration limit) {
  if (state.writer_in_frame || state.reader_in_frame || outbound.len() != 0) co_return false;
  ErrorCode ec;
  if (!sock.non_blocking()) sock.non_blocking(true, ec);
  std::size_t done = ec ? 0 : sock.write_some(asio::buffer(pong), ec);
  if (done == pong.size()) co_return true;
  if (done == 0) co_return false;
  // Part of the frame is out: the rest goes next, ahead of anything queued.
  state.reader_in_frame = true;
  auto rest = co_await write_all_within(limit, sock, asio::buffer(pong.data() + done, pong.size() - done));
  state.reader_in_frame = false;
  state.reader_done.notify_one();
  if (!rest || *rest) {
    if (!rest) logger.warn("[transport] control write timed out after {}", base::format_duration(limit));
    else logger.warn("[transport] control write failed: {}", rest->message());
    signal.set(true);
  }
  co_return true;
}

Task<void> control_reader(SharedSocket sock, SharedControlState state, async::BoundedSender<ControlOutbound> outbound,
                          async::BoundedSender<protocol::ControlMessage> inbound, async::WatchSender<bool> signal,
                          async::Duration limit) {
  protocol::FrameReader decoder;
  std::vector<std::uint8_t> buf(8192);
  bool running = true;
  while (running) {
    auto [ec, n] = co_await sock->async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
    if (ec) break;
    decoder.append(std::span(buf.data(), n));
    // Everything this read completed is handed over in one go: a message
    // waits for room only when the inbound queue is full.
    bool more = true;
    while (more && running) {
      auto frame = protocol::decode_frame(decoder);
      if (!frame) {
        logger.warn("[transport] control wire frame error, tearing down stream: {}", frame.error().message());
        running = false;
        continue;
      }
      if (!*frame) {
        more = false;
        continue;
      }
      auto message = protocol::decode_message(std::move(**frame));
      if (!message) {
        logger.warn("[transport] ignoring invalid control message payload: {}", message.error().message());
        continue;
      }
      if (const auto* ping = std::get_if<protocol::Ping>(&*message)) {
        auto pong = protocol::encode_message(protocol::pong_reply(*ping));
        if (pong && !co_await write_pong_directly(*sock, *state, outbound, *pong, signal, limit)) {
          auto st = outbound.try_send(ControlOutbound{std::nullopt, std::move(*pong)});
          if (st == async::SendStatus::Full) {
            logger.warn("[transport] control outbound queue full; dropping Pong seq={}", ping->sequence);
          } else if (st == async::SendStatus::Closed) {
            running = false;
            continue;
          }
        }
      }
      auto st = inbound.try_send_keep(*message);
      if (st == async::SendStatus::Full) st = co_await inbound.send(std::move(*message));
      if (st != async::SendStatus::Ok) running = false;
    }
  }
  signal.set(true);
}

// The video writer's time limit. Racing every write against a timer of its
// own costs a timer, two extra coroutines and a cancellation per frame, and
// under load that is most of a frame's time; instead a frame that does not
// go out at once marks when it is due, and one watchdog sleeps until the
// oldest due time, cancelling the stream's operations if that frame is
// still being written. Touched only on the video stream's strand.
struct VideoWriteWatch {
  std::optional<slatewing::Clock::Instant> due;  // of the frame being written
  std::uint64_t frame = 0;                        // counts frames that had to wait
  bool watching = false;                          // the watchdog sleeps until a due time
  bool expired = false;
  async::Notify armed;
};
using SharedWriteWatch = std::shared_ptr<VideoWriteWatch>;

Task<void> video_write_watchdog(SharedSocket sock, SharedWriteWatch watch) {
  for (;;) {
    while (!watch->due) co_await watch->armed.notified();
    const auto frame = watch->frame;
    watch->watching = true;
    co_await async::sleep_until(*watch->due);
    watch->watching = false;
    if (watch->due && watch->frame == frame) {
      watch->expired = true;
      watch->due.reset();
      ErrorCode ec;
      sock->cancel(ec);
    }
  }
}

Task<void> video_writer(SharedSocket sock, SharedWriteWatch watch, BackpressureQueue queue, FramePool pool,
                        async::WatchSender<bool> signal, async::Duration limit) {
  auto& clock = async::clock_of(co_await asio::this_coro::executor);
  bool running = true;
  while (running) {
    auto frame = co_await queue.pop();
    if (!frame) break;
    auto head = protocol::encode_video_head(*frame);
    if (!head) {
      logger.warn("[transport] dropping oversized video frame: {}", head.error().message());
      continue;
    }
    std::array<asio::const_buffer, 2> bufs{asio::buffer(*head), asio::buffer(frame->data)};
    // Head and payload in one gather write; what the socket takes at once
    // needs no wait and no watchdog.
    ErrorCode error;
    std::size_t done = 0;
    if (!sock->non_blocking()) sock->non_blocking(true, error);
    if (!error) done = sock->write_some(bufs, error);
    if (error == asio::error::would_block || error == asio::error::try_again) error = {};
    if (!error && done < asio::buffer_size(bufs)) {
      watch->due = clock.now() + limit;
      ++watch->frame;
      if (!watch->watching) watch->armed.notify_one();
      error = co_await write_all(*sock, detail::after(bufs, done));
      watch->due.reset();
    }
    pool.give_back(std::move(frame->data));
    if (watch->expired) {
      logger.warn("[transport] video write timed out after {}", base::format_duration(limit));
      signal.set(true);
      running = false;
    } else if (error) {
      logger.warn("[transport] video write failed: {}", error.message());
      signal.set(true);
      running = false;
    }
  }
  release_send_half(*sock);
}

Task<void> video_reader(SharedSocket sock, async::WatchSender<bool> signal) {
  std::vector<std::uint8_t> buf(4096);
  bool running = true;
  while (running) {
    auto [ec, n] = co_await sock->async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
    running = !ec;
  }
  // The app closes both streams when it ends a session: the grace lets the
  // control reader deliver what came last on control (its Goodbye, say)
  // before the signal makes the session tear down.
  co_await async::sleep_for(kVideoEndGrace);
  signal.set(true);
}

}  // namespace

DualChannelClient::DualChannelClient(std::size_t capacity) : video_(capacity), pool_(capacity + 2) {}

std::shared_ptr<DualChannelClient> DualChannelClient::start(const async::Executor& ex, TcpStream control,
                                                            TcpStream video, std::size_t capacity,
                                                            async::Duration write_limit) {
  set_no_delay(control);
  set_keep_alive(control);
  set_no_delay(video);
  set_buffer_sizes(video, kVideoBuffer, kVideoBuffer);
  set_keep_alive(video);

  auto control_sock = std::make_shared<TcpStream>(std::move(control));
  auto video_sock = std::make_shared<TcpStream>(std::move(video));
  std::shared_ptr<DualChannelClient> c(new DualChannelClient(capacity));
  auto [out_tx, out_rx] = async::bounded_channel<ControlOutbound>(kControlOutboundCapacity);
  auto [in_tx, in_rx] = async::bounded_channel<protocol::ControlMessage>(kInboundCapacity);
  auto [sig_tx, sig_rx] = async::watch<bool>(false);
  c->outbound_tx_ = out_tx;
  c->inbound_rx_ = std::move(in_rx);
  c->shutdown_tx_ = sig_tx;
  c->shutdown_rx_ = sig_rx;
  // Each stream's two halves share a strand: one socket object, never used
  // from two threads at once.
  auto control_strand = async::new_strand(ex);
  auto video_strand = async::new_strand(ex);
  auto control_state = std::make_shared<ControlStreamState>();
  std::lock_guard lock(c->tasks_mutex_);
  c->tasks_.push_back(async::spawn_on(
      control_strand, control_writer(control_sock, control_state, std::move(out_rx), sig_tx, write_limit)));
  c->tasks_.push_back(async::spawn_on(
      control_strand,
      control_reader(control_sock, control_state, std::move(out_tx), std::move(in_tx), sig_tx, write_limit)));
  auto watch = std::make_shared<VideoWriteWatch>();
  c->tasks_.push_back(async::spawn_on(video_strand, video_write_watchdog(video_sock, watch)));
  c->tasks_.push_back(
      async::spawn_on(video_strand, video_writer(video_sock, watch, c->video_, c->pool_, sig_tx, write_limit)));
  c->tasks_.push_back(async::spawn_on(video_strand, video_reader(video_sock, sig_tx)));
  return c;
}

Task<std::shared_ptr<DualChannelClient>> DualChannelClient::connect(TcpStream control, TcpStream video,
                                                                     std::size_t capacity,
                                                                     async::Duration write_limit) {
  auto ex = co_await asio::this_coro::executor;
  co_return start(ex, std::move(control), std::move(video), capacity, write_limit);
}

DualChannelClient::~DualChannelClient() { shutdown(); }

Task<TransportResult<void>> DualChannelClient::send_control(protocol::ControlMessage message) {
  auto frame = protocol::encode_message(message);
  if (!frame) co_return fail(TransportError::protocol(frame.error()));
  auto [ack_tx, ack_rx] = async::oneshot<TransportResult<void>>();
  ControlOutbound item{std::move(ack_tx), std::move(*frame)};
  auto queued = co_await async::with_timeout(kOutboundWait, outbound_tx_.send(std::move(item)));
  if (!queued) {
    shutdown_tx_.set(true);
    co_return fail(TransportError::io_timeout("control outbound queue timed out"));
  }
  if (*queued != async::SendStatus::Ok) co_return fail(TransportError::disconnected());
  auto ack = co_await ack_rx.recv();
  if (!ack) co_return fail(TransportError::disconnected());
  co_return std::move(*ack);
}

bool DualChannelClient::send_video(VideoFrame frame) { return video_.push(std::move(frame)); }

Task<std::optional<protocol::ControlMessage>> DualChannelClient::recv() {
  // A message already queued is taken at once, without a trip through the
  // scheduler for the lock and another for the queue.
  if (auto now = try_recv()) co_return now;
  auto guard = co_await inbound_lock_.lock();
  auto m = co_await inbound_rx_.recv();
  co_return m;
}

std::optional<protocol::ControlMessage> DualChannelClient::try_recv() {
  auto guard = inbound_lock_.try_lock();
  if (!guard.owns_lock()) return std::nullopt;
  auto m = inbound_rx_.try_recv();
  if (auto* v = std::get_if<protocol::ControlMessage>(&m)) return std::move(*v);
  return std::nullopt;
}

Task<std::size_t> DualChannelClient::recv_many(std::vector<protocol::ControlMessage>& out, std::size_t max) {
  if (max == 0) co_return 0;
  if (auto held = inbound_lock_.try_lock(); held.owns_lock()) {
    if (auto n = inbound_rx_.drain(out, max)) co_return n;
  }
  auto guard = co_await inbound_lock_.lock();
  auto first = co_await inbound_rx_.recv();
  if (!first) co_return 0;
  out.push_back(std::move(*first));
  co_return 1 + inbound_rx_.drain(out, max - 1);
}

Task<void> DualChannelClient::closed() {
  // The session races this against every receive: losing the race (being
  // cancelled) ends it quietly, as a completion and not an exception, which
  // is most of what a message's hand-over would otherwise cost. The
  // caller's next wait still meets the cancellation.
  auto rx = shutdown_rx_;
  bool done = rx.get_and_mark_seen();
  while (!done) {
    auto [ec, changed] = co_await rx.next_version(as_tuple(use_awaitable));
    if (ec || !changed) break;
    done = rx.get_and_mark_seen();
  }
}

void DualChannelClient::shutdown() {
  shutdown_tx_.set(true);
  video_.close();
  std::vector<async::TaskHandle<void>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.abort();
}

}  // namespace slatewing::transport
