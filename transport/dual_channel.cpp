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
constexpr std::size_t kVideoFieldsSize = 8 + 8 + 1 + 1 + 16 + 4;  // 38

using SharedSocket = std::shared_ptr<TcpStream>;

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_f32(std::uint8_t* p, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(p, v);
}

// Frame header and the access unit's fields; the data follows in place, so
// a frame of megabytes is written without being copied.
using VideoHead = std::array<std::uint8_t, protocol::kFrameHeaderSize + kVideoFieldsSize>;
VideoHead video_head(const VideoFrame& f) {
  VideoHead h{};
  auto payload = static_cast<std::uint32_t>(kVideoFieldsSize + f.data.size());
  put_u32(h.data(), protocol::kFrameMagic);
  h[4] = protocol::kProtocolVersion;
  h[5] = static_cast<std::uint8_t>(protocol::MessageKind::VideoAccessUnit);
  put_u32(h.data() + 6, payload);
  std::uint8_t* p = h.data() + 10;
  put_u64(p, f.sequence);
  put_u64(p + 8, f.timestamp_ns);
  p[16] = static_cast<std::uint8_t>(f.codec);
  p[17] = f.flags;
  put_f32(p + 18, f.viewport.x);
  put_f32(p + 22, f.viewport.y);
  put_f32(p + 26, f.viewport.width);
  put_f32(p + 30, f.viewport.height);
  put_u32(p + 34, static_cast<std::uint32_t>(f.data.size()));
  return h;
}

void release_send_half(TcpStream& s) {
  ErrorCode ec;
  s.shutdown(TcpStream::shutdown_send, ec);
}

Task<void> control_writer(SharedSocket sock, async::BoundedReceiver<ControlOutbound> queue,
                          async::WatchSender<bool> signal, async::Duration limit) {
  bool running = true;
  while (running) {
    auto item = co_await queue.recv();
    if (!item) break;
    auto written = co_await write_all_within(limit, *sock, asio::buffer(item->frame));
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

Task<void> control_reader(SharedSocket sock, async::BoundedSender<ControlOutbound> outbound,
                          async::BoundedSender<protocol::ControlMessage> inbound,
                          async::WatchSender<bool> signal) {
  protocol::FrameReader decoder;
  std::vector<std::uint8_t> buf(8192);
  bool running = true;
  while (running) {
    auto [ec, n] = co_await sock->async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
    if (ec) break;
    decoder.append(std::span(buf.data(), n));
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
        if (pong) {
          auto st = outbound.try_send(ControlOutbound{std::nullopt, std::move(*pong)});
          if (st == async::SendStatus::Full) {
            logger.warn("[transport] control outbound queue full; dropping Pong seq={}", ping->sequence);
          } else if (st == async::SendStatus::Closed) {
            running = false;
            continue;
          }
        }
      }
      auto sent = co_await inbound.send(std::move(*message));
      if (sent != async::SendStatus::Ok) running = false;
    }
  }
  signal.set(true);
}

Task<void> video_writer(SharedSocket sock, BackpressureQueue queue, async::WatchSender<bool> signal,
                        async::Duration limit) {
  bool running = true;
  while (running) {
    auto frame = co_await queue.pop();
    if (!frame) break;
    std::size_t payload = kVideoFieldsSize + frame->data.size();
    if (payload > protocol::kMaxPayloadSize) {
      logger.warn("[transport] dropping oversized video frame: {}",
                  protocol::WireError::payload_too_large(payload).message());
      continue;
    }
    auto head = video_head(*frame);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(frame->data)};
    auto written = co_await write_all_within(limit, *sock, bufs);
    if (!written) {
      logger.warn("[transport] video write timed out after {}", base::format_duration(limit));
      signal.set(true);
      running = false;
    } else if (*written) {
      logger.warn("[transport] video write failed: {}", written->message());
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

DualChannelClient::DualChannelClient(std::size_t capacity) : video_(capacity) {}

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
  std::lock_guard lock(c->tasks_mutex_);
  c->tasks_.push_back(async::spawn_on(control_strand, control_writer(control_sock, std::move(out_rx), sig_tx, write_limit)));
  c->tasks_.push_back(async::spawn_on(control_strand, control_reader(control_sock, std::move(out_tx), std::move(in_tx), sig_tx)));
  c->tasks_.push_back(async::spawn_on(video_strand, video_writer(video_sock, c->video_, sig_tx, write_limit)));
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
  auto guard = co_await inbound_lock_.lock();
  auto m = co_await inbound_rx_.recv();
  co_return m;
}

Task<void> DualChannelClient::closed() { co_await async::wait_for_true(shutdown_rx_); }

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
