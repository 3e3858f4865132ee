#pragma once
// A simulated usbmuxd and tablet app for tests, speaking the real usbmuxd
// packets and the tablet wire protocol over 127.0.0.1. Each runs on its own
// runtime; tests drive them from their own thread through this API.

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "protocol/messages.hpp"
#include "transport/plist.hpp"
#include "transport/usbmux.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace slatewing::usbmux_sim {

using transport::Bytes;
using transport::Endpoint;
using transport::PlistDict;
using Duration = async::Duration;
using Clock = async::Clock;

struct SimDevice {
  std::int64_t id = 1;
  std::string serial = "00008103-000A1B2C3D4E5F60";
  std::string connection_type = "USB";
};

struct SeenRequest {
  transport::UsbmuxHeader header;
  PlistDict body;
};

class TabletSim;

class UsbmuxSim {
 public:
  // port 0 picks a free port.
  explicit UsbmuxSim(std::uint16_t port = 0);
  ~UsbmuxSim();
  UsbmuxSim(const UsbmuxSim&) = delete;
  UsbmuxSim& operator=(const UsbmuxSim&) = delete;

  Endpoint endpoint() const;

  // Service down: closes every connection and resets every new one (the
  // port stays taken, so nothing else gets it). start() serves again.
  void stop();
  void start();

  // First reply to Listen; default Result/Number 0; nullopt: never reply.
  void set_listen_reply(std::optional<PlistDict> reply);
  void attach(SimDevice d);
  void detach(std::int64_t id);
  void send_to_listeners(const PlistDict& d);
  void send_raw_to_listeners(Bytes bytes);
  // Closes every Listen connection (the subscription is lost).
  void drop_listeners();

  // Where Connect to (device, port) leads; unrouted ports answer 3, unknown devices 2.
  void route(std::int64_t device, std::uint16_t port, Endpoint target);
  // The device's control and video ports to the tablet app's.
  void route_tablet(std::int64_t device, const TabletSim& tablet);
  // Reply body for every Connect (overrides the computed one); nullopt: computed.
  void set_connect_reply(std::optional<PlistDict> reply);
  // Never answer Connect requests.
  void set_connect_silent(bool silent);
  // While paused, relays read nothing from the host (its writes back up as
  // on a stalled link); the tablet-to-host direction keeps flowing.
  void set_relay_paused(bool paused);

  std::size_t connections_accepted() const;
  std::vector<Clock::time_point> connection_times() const;
  std::vector<SeenRequest> requests() const;
  bool wait_connections(std::size_t n, Duration limit) const;
  // Until `n` connections in all have been reset while the service was down.
  bool wait_refused(std::size_t n, Duration limit) const;
  bool wait_requests(std::size_t n, Duration limit) const;

  static PlistDict result(std::int64_t number);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The tablet app: a control port and a video port.
class TabletSim {
 public:
  TabletSim();
  ~TabletSim();
  TabletSim(const TabletSim&) = delete;
  TabletSim& operator=(const TabletSim&) = delete;

  Endpoint control_endpoint() const;
  Endpoint video_endpoint() const;

  // Bytes the app writes when a standby hello (kind 5) arrives; default: one
  // Identity "iPad14,1" with size 2388x1668. Empty: no answer.
  void set_hello_reply(Bytes bytes);
  static Bytes frame(const protocol::ControlMessage& m);

  // To the host on the newest control / video connection.
  void send_control(const protocol::ControlMessage& m);
  void send_control_raw(Bytes bytes);
  void send_video_raw(Bytes bytes);
  void close_control();
  void close_video();
  // While paused, the app reads nothing from either stream.
  void set_paused(bool paused);
  // Decode video frames into messages (off: only count bytes, for speed).
  void set_keep_video(bool keep);

  bool wait_control_connections(std::size_t n, Duration limit) const;
  bool wait_video_connections(std::size_t n, Duration limit) const;
  // Control messages the host sent, in order.
  std::optional<protocol::ControlMessage> next_control(Duration limit);
  bool wait_video_frames(std::size_t n, Duration limit) const;
  std::vector<protocol::VideoAccessUnit> video_frames() const;
  std::uint64_t video_frame_count() const;
  std::uint64_t video_bytes() const;
  bool wait_video_bytes(std::uint64_t n, Duration limit) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slatewing::usbmux_sim
