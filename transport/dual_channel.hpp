#pragma once
// The two streams of a session to the tablet app: control (port 24360, both
// ways) and video (port 24361, host to tablet). Three tasks and a thread
// move the bytes: control writer, control reader (which answers Pings
// itself: straight to the socket when nothing else is being written, else
// through the queue), video reader, and the video writer thread, which
// waits in the system for room on its stream. Any of them can raise the
// shutdown signal; `closed` completes when it is raised.
//
// send_video, video_queue_len and video_frames_dropped are for the capture
// thread and take only the video queue's short lock (send_video also writes
// what the socket takes at once when the writer has nothing to do);
// everything else runs on the runtime. Dropping the last shared_ptr shuts the channel down.

#include "base/async_sync.hpp"
#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "protocol/messages.hpp"
#include "transport/backpressure.hpp"
#include "transport/error.hpp"
#include "transport/frame_pool.hpp"
#include "transport/usbmux.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace slatewing::transport {

inline constexpr std::size_t kControlOutboundCapacity = 64;
inline constexpr std::size_t kInboundCapacity = 256;
// How long one frame may take to write on either stream.
inline constexpr async::Duration kChannelWriteLimit = std::chrono::seconds(4);

struct ControlOutbound {
  std::optional<async::OneshotSender<TransportResult<void>>> ack;
  Bytes frame;
};

class DualChannelClient {
 public:
  // Tunes both streams and starts the tasks (on the current runtime) and the video writer.
  static async::Task<std::shared_ptr<DualChannelClient>> connect(
      TcpStream control, TcpStream video, std::size_t video_queue_capacity,
      async::Duration write_limit = kChannelWriteLimit);
  // The same, from an executor of the runtime (for callers outside a task).
  static std::shared_ptr<DualChannelClient> start(const async::Executor& ex, TcpStream control, TcpStream video,
                                                   std::size_t video_queue_capacity,
                                                   async::Duration write_limit = kChannelWriteLimit);
  ~DualChannelClient();
  DualChannelClient(const DualChannelClient&) = delete;
  DualChannelClient& operator=(const DualChannelClient&) = delete;

  // Queues one control message (waiting up to 4 s for room) and waits until it is written.
  async::Task<TransportResult<void>> send_control(protocol::ControlMessage message);
  // Never waits: true when an older frame was dropped; false after shutdown.
  bool send_video(VideoFrame frame);
  // Buffers of written frames come back here: fill one (take()) for the
  // next frame rather than a fresh one.
  const FramePool& frame_pool() const { return pool_; }
  std::uint64_t video_queue_len() const { return video_.len(); }
  std::uint64_t video_frames_dropped() const { return video_.dropped(); }
  // Control messages queued for the writer (the one it is writing not counted).
  std::size_t control_queue_len() const { return outbound_tx_.len(); }
  // The next message from the tablet, or nullopt once the control reader ended and all were taken.
  async::Task<std::optional<protocol::ControlMessage>> recv();
  // A queued message at once, or nullopt (none queued, or another receive holds the queue).
  std::optional<protocol::ControlMessage> try_recv();
  // Waits for the next message, then takes every queued one behind it (up
  // to `max` in all) in one step, appending them to `out`; how many, 0 once
  // the reader ended and all were taken.
  async::Task<std::size_t> recv_many(std::vector<protocol::ControlMessage>& out, std::size_t max);
  // Completes once the shutdown signal is raised; cancelled, it ends quietly.
  async::Task<void> closed();
  bool is_closed() const { return shutdown_rx_.get(); }
  // Raises the signal, closes the video queue (the writer thread ends) and aborts the tasks.
  void shutdown();

 private:
  DualChannelClient(std::size_t capacity);

  async::BoundedSender<ControlOutbound> outbound_tx_;
  BackpressureQueue video_;
  FramePool pool_;
  async::WatchSender<bool> shutdown_tx_;
  async::WatchReceiver<bool> shutdown_rx_;
  async::AsyncMutex inbound_lock_;
  async::BoundedReceiver<protocol::ControlMessage> inbound_rx_;
  std::mutex tasks_mutex_;
  std::vector<async::TaskHandle<void>> tasks_;
  std::shared_ptr<TcpStream> video_sock_;
  std::thread video_writer_;
};

}  // namespace slatewing::transport
