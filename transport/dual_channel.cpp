#include "transport/dual_channel.hpp"

#include "base/duration.hpp"
#include "base/log.hpp"
#include "transport/socket_tuning.hpp"
#include "transport/stream_io.hpp"

#include <boost/asio/as_tuple.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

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

// One frame's bytes, head and payload gathered, written from a thread that
// may block: what the socket takes at once goes without a wait; for the
// rest the thread waits in the system for room. The stream's reactor would
// instead wake the runtime's threads many times over for every frame of a
// megabyte, and each of those wake-ups waits for a core on a busy machine.
// The frame may take `limit` on `clock` (a timer of the clock's own is
// started when it has timers, so a virtual clock's tests see the limit); a
// closed queue stops the wait. The error, or nullopt when the limit passed.
std::optional<ErrorCode> write_frame_waiting(TcpStream& s, const std::array<asio::const_buffer, 2>& bufs,
                                             std::size_t done, const BackpressureQueue& queue,
                                             slatewing::Clock& clock, async::Duration limit) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const std::size_t total = asio::buffer_size(bufs);
  ErrorCode ec;
  auto* timers = dynamic_cast<TimerClock*>(&clock);
  std::optional<slatewing::Clock::Instant> due;
  std::optional<TimerClock::TimerId> timer;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  std::optional<ErrorCode> result = ErrorCode{};
  while (done < total) {
    done += s.write_some(detail::after(bufs, done), ec);  // non-blocking: set at the start
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (ec) {
      result = ec;
      break;
    }
    if (done == total) break;
    const auto now = clock.now();
    if (!due) {
      due = now + limit;
      if (timers) timer = timers->start_timer(*due, [fired] { fired->store(true); });
    }
    if (fired->load() || now >= *due) {
      result = std::nullopt;
      break;
    }
    if (queue.is_closed()) {
      result = asio::error::operation_aborted;
      break;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    (void)wait_writable(s, std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kSlice)));
  }
  if (timer) timers->cancel_timer(*timer);
  return result;
}

// The video writer, a thread of its own: it spends its time waiting in the
// system for room on the stream, never holding one of the runtime's threads.
void video_writer(SharedSocket sock, BackpressureQueue queue, FramePool pool, async::WatchSender<bool> signal,
                  slatewing::Clock& clock, async::Duration limit) {
  async::set_current_thread_name("slatewing-video");
  while (auto item = queue.take_wait()) {
    if (!item->head) {
      auto head = protocol::encode_video_head(item->frame);
      if (!head) {
        logger.warn("[transport] dropping oversized video frame: {}", head.error().message());
        continue;
      }
      item->head = *head;
    }
    auto& frame = item->frame;
    const std::array<asio::const_buffer, 2> bufs{asio::buffer(*item->head), asio::buffer(frame.data)};
    auto written = write_frame_waiting(*sock, bufs, item->done, queue, clock, limit);
    pool.give_back(std::move(frame.data));
    if (!written) {
      logger.warn("[transport] video write timed out after {}", base::format_duration(limit));
      signal.set(true);
      break;
    }
    if (*written) {
      // Shut down meanwhile: the frame is dropped with the rest, quietly.
      if (queue.is_closed()) break;
      logger.warn("[transport] video write failed: {}", written->message());
      signal.set(true);
      break;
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
  // Written only without waiting in the system's send call, from the writer
  // thread and the producer alike; set once here, before either starts.
  ErrorCode nb;
  video.non_blocking(true, nb);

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
  c->video_sock_ = video_sock;
  c->video_writer_ = std::thread(video_writer, video_sock, c->video_, c->pool_, sig_tx, std::ref(async::clock_of(ex)),
                                 write_limit);
  c->tasks_.push_back(async::spawn_on(video_strand, video_reader(video_sock, sig_tx)));
  return c;
}

Task<std::shared_ptr<DualChannelClient>> DualChannelClient::connect(TcpStream control, TcpStream video,
                                                                     std::size_t capacity,
                                                                     async::Duration write_limit) {
  auto ex = co_await asio::this_coro::executor;
  co_return start(ex, std::move(control), std::move(video), capacity, write_limit);
}

DualChannelClient::~DualChannelClient() {
  shutdown();
  // The writer ends within one wait for room once the queue is closed.
  if (video_writer_.joinable()) {
    if (video_writer_.get_id() == std::this_thread::get_id()) video_writer_.detach();
    else video_writer_.join();
  }
}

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

bool DualChannelClient::send_video(VideoFrame frame) {
  // The writer waits with nothing queued: what the socket takes at once is
  // written here, and only the rest (if any) wakes the writer.
  if (video_.claim_idle_writer()) {
    auto head = protocol::encode_video_head(frame);
    if (!head) {
      video_.release_writer(std::nullopt);
      logger.warn("[transport] dropping oversized video frame: {}", head.error().message());
      return false;
    }
    const std::array<asio::const_buffer, 2> bufs{asio::buffer(*head), asio::buffer(frame.data)};
    ErrorCode ec;  // an error is left for the writer to meet and report
    const std::size_t done = video_sock_->write_some(bufs, ec);
    if (done == asio::buffer_size(bufs)) {
      pool_.give_back(std::move(frame.data));
      video_.release_writer(std::nullopt);
    } else {
      video_.release_writer(BackpressureQueue::Started{std::move(frame), *head, done});
    }
    return false;
  }
  return video_.push(std::move(frame));
}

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
