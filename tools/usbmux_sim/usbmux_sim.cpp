/*
 * Plays a usbmuxd service and the tablet app behind it, each on its own one-thread runtime and on
 * loopback TCP. The service answers Listen, ListDevices and Connect packets, and a successful
 * Connect turns that connection into a byte relay to the routed app endpoint. The app accepts
 * control and video connections, cuts what it reads into frames and keeps the messages for the
 * caller. Callers and tasks share state under a mutex, and the waiting methods sleep on a
 * condition variable that the tasks notify. Work on open sockets is handed to the runtime's
 * thread.
 */
#include "tools/usbmux_sim/usbmux_sim.hpp"

#include "protocol/wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <future>

#include "transport/socket_tuning.hpp"
#include "transport/stream_io.hpp"

namespace slatewing::usbmux_sim {

using asio::as_tuple;
using asio::ip::tcp;
using async::Task;
using async::use_awaitable;
using namespace std::chrono_literals;

namespace {

async::Runtime::Options one_thread(const char* name) {
  async::Runtime::Options o;
  // One thread: every socket of a simulator is touched from that thread only.
  o.threads = 1;
  o.blocking_threads = 1;
  o.thread_name = name;
  // Teardown waits for every task to end, however busy the machine: a task
  // left behind would hold sockets past the runtime that serves them.
  o.shutdown_grace = 60s;
  return o;
}

// Runs `f` on the simulator's thread and returns once it has run.
void run_on(async::Runtime& rt, const std::function<void()>& f) {
  // The posted lambda refers to locals of this call, which works because wait() keeps them alive
  // until it has run. Calling this from the simulator's own thread would hang: that thread would
  // wait for work that only it can do.
  std::promise<void> done;
  auto ran = done.get_future();
  asio::post(rt.context(), [&] {
    f();
    done.set_value();
  });
  ran.wait();
}

// One accepted connection with an ordered outbox.
struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)) {
    auto [tx, rx] = async::unbounded_channel<Bytes>();
    out = std::move(tx);
    outbox = std::move(rx);
  }
  tcp::socket sock;
  async::UnboundedSender<Bytes> out;
  async::UnboundedReceiver<Bytes> outbox;
  // Operations pending on the socket end with an error, which is what gets the reading loops out
  // of their waits. Errors are ignored, as the peer may be gone or the socket closed already.
  void close() {
    ErrorCode ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
};

// Sends queued packets one at a time, so packets from different threads cannot mix on the socket.
// It ends when the outbox has no sender left, as after out.reset() in serve, or when a write
// fails.
Task<void> writer(std::shared_ptr<Conn> c) {
  bool open = true;
  while (open) {
    auto b = co_await c->outbox.recv();
    if (!b) break;
    open = !co_await transport::write_all(c->sock, asio::buffer(*b));
  }
}

// Returns once the gate holds false (or has no writer any more).
Task<void> wait_unpaused(async::WatchReceiver<bool> rx) {
  // Marking the value as seen makes changed() wake for a later change alone. A change that comes
  // before the wait begins is still unseen and ends it at once.
  bool paused = rx.get_and_mark_seen();
  while (paused) {
    if (!co_await rx.changed()) break;
    paused = rx.get_and_mark_seen();
  }
}

// A pause switch: tasks wait on `rx` while it holds true.
struct Gate {
  Gate() {
    auto [t, r] = async::watch<bool>(false);
    tx = std::move(t);
    rx = std::move(r);
  }
  async::WatchSender<bool> tx;
  async::WatchReceiver<bool> rx;
};

using SharedSocket = std::shared_ptr<tcp::socket>;

// Copies `from` to `to` until either ends; with a gate, reads only while it is
// open. It shares both sockets: the two directions of a relay end at
// different times, and either may be aborted first.
Task<void> pump(SharedSocket from, SharedSocket to, std::optional<async::WatchReceiver<bool>> gate) {
  std::vector<std::uint8_t> buf(1024 * 1024);
  bool open = true;
  while (open) {
    // The gate is looked at between reads. A read already waiting when the pause begins still
    // delivers its bytes, up to 1 MiB, before copying stops.
    if (gate) co_await wait_unpaused(*gate);
    auto [ec, n] = co_await from->async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
    if (ec) break;
    // The next read waits for this write, so a slow receiver holds up the sender instead of
    // filling memory. A true result from write_all means failure.
    open = !co_await transport::write_all(*to, asio::buffer(buf.data(), n));
  }
  ErrorCode ignore;
  // Passes the end of the stream on but leaves the other direction open, so the peer can still
  // finish sending.
  to->shutdown(tcp::socket::shutdown_send, ignore);
}

// A reply carries the tag of its request; packets nobody asked for, such as Attached, use 0. A
// dictionary that cannot be encoded gives empty bytes, not an error.
Bytes packet(const PlistDict& d, std::uint32_t tag) {
  auto p = transport::usbmux_encode(d, tag);
  return p ? *p : Bytes{};
}

}  // namespace

// ------------------------------------------------------------------ usbmuxd

struct UsbmuxSim::Impl : std::enable_shared_from_this<UsbmuxSim::Impl> {
  // Declared first so that it is destroyed last, after the acceptor and sockets below that use its
  // context.
  async::Runtime rt{one_thread("usbmux-sim")};
  // Guards the state that callers and tasks share. It is not held across a co_await, where a
  // suspended task would lock the callers out.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  // 0 asks the system for a free port; open_acceptor then stores the one it got, so endpoint()
  // names the real port.
  std::uint16_t port = 0;
  // Shared with its accept loop. It stays open while the service is down,
  // so no other socket can take the port before start().
  std::shared_ptr<tcp::acceptor> acceptor;
  bool down = false;
  // When empty, a Listen gets no reply, though the devices are still announced.
  std::optional<PlistDict> listen_reply = UsbmuxSim::result(0);
  std::map<std::int64_t, SimDevice> devices;
  std::map<std::pair<std::int64_t, std::uint16_t>, Endpoint> routes;
  // When set, it replaces the result worked out from devices and routes. One with Number 0 still
  // goes on to connect to the app.
  std::optional<PlistDict> connect_reply;
  bool connect_silent = false;
  std::vector<std::shared_ptr<Conn>> listeners;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<SharedSocket> relays;  // the app side of every relay
  // One entry per connection taken while the service was up. stop() does not clear it, so the
  // count covers the simulator's whole life.
  std::vector<Clock::time_point> times;
  std::size_t refused = 0;  // connections reset while down
  std::vector<SeenRequest> seen;
  async::TaskHandle<void> accept_task;
  Gate relay_paused;

  void post(std::function<void()> f) { asio::post(rt.context(), std::move(f)); }

  static PlistDict attached(const SimDevice& d) {
    PlistDict props;
    props.set_string("ConnectionType", d.connection_type);
    props.set_integer("DeviceID", d.id);
    props.set_integer("LocationID", 0);
    props.set_integer("ProductID", 0x12a8);
    props.set_string("SerialNumber", d.serial);
    PlistDict msg;
    msg.set_string("MessageType", "Attached");
    msg.set_integer("DeviceID", d.id);
    msg.set(std::string("Properties"), transport::PlistValue{std::move(props)});
    return msg;
  }

  // Needs an Impl already owned by a shared pointer, because of shared_from_this(). That is why
  // the UsbmuxSim constructor calls it and not Impl's own.
  void open_acceptor() {
    tcp::acceptor a(rt.context());
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    a.open(ep.protocol());
    a.set_option(tcp::acceptor::reuse_address(true));
    a.bind(ep);
    a.listen();
    port = a.local_endpoint().port();
    acceptor = std::make_shared<tcp::acceptor>(std::move(a));
    accept_task = rt.spawn(accept_loop(shared_from_this(), acceptor));
  }

  // Closes every connection; the acceptor too when the simulator goes away,
  // else it resets new connections until start(). On the simulator's thread.
  void close_all(bool for_good) {
    ErrorCode ec;
    std::vector<std::shared_ptr<Conn>> all;
    std::vector<SharedSocket> relayed;
    {
      // The lists are emptied under the lock and the sockets closed outside it. With down set in
      // the same step, the accept loop adds nothing to conns until start().
      std::lock_guard l(m);
      down = true;
      all.swap(conns);
      relayed.swap(relays);
      listeners.clear();
    }
    if (for_good && acceptor) acceptor->close(ec);
    for (auto& c : all) c->close();
    for (auto& r : relayed) {
      r->shutdown(tcp::socket::shutdown_both, ec);
      r->close(ec);
    }
  }

  static Task<void> accept_loop(std::shared_ptr<Impl> self, std::shared_ptr<tcp::acceptor> acceptor) {
    bool open = true;
    while (open) {
      auto [ec, s] = co_await acceptor->async_accept(as_tuple(use_awaitable));
      if (ec) {
        // An aborted accept or a closed acceptor ends the loop; after another error it tries
        // again.
        open = ec != asio::error::operation_aborted && acceptor->is_open();
        continue;
      }
      bool refuse;
      {
        std::lock_guard l(self->m);
        refuse = self->down;
      }
      if (refuse) {
        // Down: the connection is reset at once, as a client of a stopped
        // service sees it fail.
        ErrorCode ignore;
        s.set_option(asio::socket_base::linger(true, 0), ignore);
        s.close(ignore);
        {
          std::lock_guard l(self->m);
          ++self->refused;
        }
        self->cv.notify_all();
        continue;
      }
      auto c = std::make_shared<Conn>(std::move(s));
      {
        std::lock_guard l(self->m);
        self->conns.push_back(c);
        self->times.push_back(Clock::now());
      }
      self->cv.notify_all();
      async::spawn(self->rt.executor(), writer(c));
      async::spawn(self->rt.executor(), serve(self, c));
    }
  }

  // Reads one packet after another and replies by its MessageType. A connection that ends, or
  // whose header or body cannot be parsed, is closed without an answer. After a successful Connect
  // the stream carries raw bytes, so the loop does not go back to packets.
  static Task<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Conn> c) {
    bool open = true;
    while (open) {
      std::uint8_t h[16];
      auto [ec, n] = co_await asio::async_read(c->sock, asio::buffer(h), as_tuple(use_awaitable));
      if (ec) break;
      auto header = transport::usbmux_parse_header(h);
      if (!header) break;
      // The header's length counts its own 16 bytes: a length of 216 leaves a body of 200.
      Bytes body(header->length - 16);
      if (!body.empty()) {
        auto [ec2, n2] = co_await asio::async_read(c->sock, asio::buffer(body), as_tuple(use_awaitable));
        if (ec2) break;
      }
      auto dict = transport::usbmux_parse_body(body);
      if (!dict) break;
      {
        // Recorded before the request is acted on, so a Connect left without an answer is seen
        // too. For the same reason wait_requests can return before the reply is out.
        std::lock_guard l(self->m);
        self->seen.push_back(SeenRequest{*header, *dict});
      }
      self->cv.notify_all();
      const std::string* type = dict->get_string("MessageType");
      std::string t = type ? *type : "";
      std::uint32_t tag = header->tag;
      if (t == "Listen") {
        // The reply, the present devices and the new listener are handled under one lock. An
        // attach() from another thread comes either before, and is in the list, or after, and is
        // sent to this listener, so a device is neither missed nor announced twice.
        std::lock_guard l(self->m);
        if (self->listen_reply) c->out.send(packet(*self->listen_reply, tag));
        for (auto& [id, d] : self->devices) c->out.send(packet(attached(d), 0));
        self->listeners.push_back(c);
      } else if (t == "ListDevices") {
        transport::PlistArray list;
        {
          std::lock_guard l(self->m);
          for (auto& [id, d] : self->devices) list.push_back(transport::PlistValue{attached(d)});
        }
        PlistDict reply;
        reply.set(std::string("DeviceList"), transport::PlistValue{std::move(list)});
        c->out.send(packet(reply, tag));
      } else if (t == "Connect") {
        std::int64_t id = dict->get_integer("DeviceID").value_or(-1);
        auto swapped = static_cast<std::uint16_t>(dict->get_integer("PortNumber").value_or(0));
        // The port comes with its two bytes swapped. For port 24360 (0x5F28) the request holds
        // 10335 (0x285F): the right shift gives 0x28, the left shift 0x5F00 once cut to 16 bits,
        // together 0x5F28.
        std::uint16_t port = static_cast<std::uint16_t>((swapped >> 8) | (swapped << 8));
        std::optional<PlistDict> reply;
        std::optional<Endpoint> target;
        bool silent;
        {
          std::lock_guard l(self->m);
          silent = self->connect_silent;
          auto r = self->routes.find({id, port});
          if (r != self->routes.end()) target = r->second;
          // A set reply wins. Otherwise an ID that is not attached gives 2, an attached device
          // without a route for the port gives 3, and the rest give 0. With device 1 attached and
          // routed at 24360 alone, a Connect to 24361 gets 3 and one to device 5 gets 2, even if a
          // route for 5 is stored.
          if (self->connect_reply) reply = self->connect_reply;
          else if (!self->devices.count(id)) reply = result(2);
          else if (!target) reply = result(3);
          else reply = result(0);
        }
        if (silent) continue;  // keep reading; never answer
        // A reply without a Number also compares unequal to 0 and is sent as a refusal. The
        // connection stays open for another request.
        if (reply->get_integer("Number") != 0) {
          c->out.send(packet(*reply, tag));
          continue;
        }
        // Reach the app before answering, as usbmuxd does.
        auto app = std::make_shared<tcp::socket>(c->sock.get_executor());
        {
          // Listed before connecting, so that close_all can end a connect that is still under way.
          std::lock_guard l(self->m);
          self->relays.push_back(app);
        }
        // The target is missing here when a set reply says 0 but no route exists. That is answered
        // with 3, like an app that cannot be reached.
        ErrorCode cec = target ? ErrorCode{} : asio::error::connection_refused;
        if (target) {
          auto [e] = co_await app->async_connect(*target, as_tuple(use_awaitable));
          cec = e;
        }
        if (cec) {
          c->out.send(packet(result(3), tag));
          continue;
        }
        // The reply goes out through the outbox before any relayed byte.
        Bytes r = packet(*reply, tag);
        // Written straight to the socket and awaited, so the reply is out in full before a pump
        // sends the first relayed byte.
        auto [wec, wn] = co_await asio::async_write(c->sock, asio::buffer(r), as_tuple(use_awaitable));
        if (wec) break;
        c->out.reset();  // ends the writer: the relay owns the socket's writes now
        transport::set_no_delay(*app);
        transport::set_no_delay(c->sock);
        auto ex = co_await asio::this_coro::executor;
        // Points at the socket inside the Conn but shares ownership of the whole Conn, so the
        // socket cannot go away under a pump.
        SharedSocket host(c, &c->sock);
        auto back = async::spawn(ex, pump(app, host, std::nullopt));
        // The pause holds back the host-to-app direction alone. Both directions are awaited before
        // the close below, since the app may still be sending after the host has finished.
        co_await pump(host, app, self->relay_paused.rx);
        co_await back.join();
        open = false;
      } else {
        c->out.send(packet(result(1), tag));
      }
    }
    c->close();
  }
};

UsbmuxSim::UsbmuxSim(std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  impl_->port = port;
  run_on(impl_->rt, [this] { impl_->open_acceptor(); });
}

// The pause is lifted first because a paused pump waits on the gate and not on its socket, so
// closing the socket would not wake it.
UsbmuxSim::~UsbmuxSim() {
  // Every socket closed first, so every task ends on its own; shutdown then
  // aborts what is left and waits until no task holds anything.
  impl_->relay_paused.tx.set(false);
  auto impl = impl_;
  run_on(impl->rt, [impl] { impl->close_all(true); });
  impl_->rt.shutdown();
}

Endpoint UsbmuxSim::endpoint() const {
  std::lock_guard l(impl_->m);
  return Endpoint(asio::ip::make_address_v4("127.0.0.1"), impl_->port);
}

// Returns once the open connections are closed. Devices, routes and set replies are kept for
// start().
void UsbmuxSim::stop() {
  auto impl = impl_;
  run_on(impl->rt, [impl] { impl->close_all(false); });
}

// Lets new connections in again. The earlier listeners are gone, so a client has to connect and
// send Listen anew.
void UsbmuxSim::start() {
  std::lock_guard l(impl_->m);
  impl_->down = false;
}

void UsbmuxSim::set_listen_reply(std::optional<PlistDict> reply) {
  std::lock_guard l(impl_->m);
  impl_->listen_reply = std::move(reply);
}

// Attaching an ID again replaces the stored device and announces it once more. While the service
// is stopped there are no listeners, and the device is announced when a client next sends Listen.
void UsbmuxSim::attach(SimDevice d) {
  std::lock_guard l(impl_->m);
  impl_->devices[d.id] = d;
  for (auto& c : impl_->listeners) c->out.send(packet(Impl::attached(d), 0));
}

// Routes are kept, so a later attach of the same ID needs no new one. The message goes out even
// for an ID that was not attached.
void UsbmuxSim::detach(std::int64_t id) {
  std::lock_guard l(impl_->m);
  impl_->devices.erase(id);
  PlistDict msg;
  msg.set_string("MessageType", "Detached");
  msg.set_integer("DeviceID", id);
  for (auto& c : impl_->listeners) c->out.send(packet(msg, 0));
}

void UsbmuxSim::send_to_listeners(const PlistDict& d) { send_raw_to_listeners(packet(d, 0)); }

void UsbmuxSim::send_raw_to_listeners(Bytes bytes) {
  std::lock_guard l(impl_->m);
  for (auto& c : impl_->listeners) c->out.send(bytes);
}

// Closes the listening connections but leaves the service up: relays go on and new connections are
// accepted.
void UsbmuxSim::drop_listeners() {
  auto impl = impl_;
  run_on(impl->rt, [impl] {
    std::vector<std::shared_ptr<Conn>> ls;
    {
      std::lock_guard l(impl->m);
      ls.swap(impl->listeners);
    }
    for (auto& c : ls) c->close();
  });
}

void UsbmuxSim::route(std::int64_t device, std::uint16_t port, Endpoint target) {
  std::lock_guard l(impl_->m);
  impl_->routes[{device, port}] = target;
}

// Stores the tablet's endpoints and keeps no reference to it, so the TabletSim has to live as long
// as the routes are in use.
void UsbmuxSim::route_tablet(std::int64_t device, const TabletSim& tablet) {
  route(device, transport::kControlPort, tablet.control_endpoint());
  route(device, transport::kVideoPort, tablet.video_endpoint());
}

void UsbmuxSim::set_connect_reply(std::optional<PlistDict> reply) {
  std::lock_guard l(impl_->m);
  impl_->connect_reply = std::move(reply);
}

void UsbmuxSim::set_relay_paused(bool paused) { impl_->relay_paused.tx.set(paused); }

void UsbmuxSim::set_connect_silent(bool silent) {
  std::lock_guard l(impl_->m);
  impl_->connect_silent = silent;
}

std::size_t UsbmuxSim::connections_accepted() const {
  std::lock_guard l(impl_->m);
  return impl_->times.size();
}

std::vector<Clock::time_point> UsbmuxSim::connection_times() const {
  std::lock_guard l(impl_->m);
  return impl_->times;
}

std::vector<SeenRequest> UsbmuxSim::requests() const {
  std::lock_guard l(impl_->m);
  return impl_->seen;
}

// The number counts from the simulator's creation, not from this call: after two connections, pass
// 3 to wait for one more. False means the time ran out.
bool UsbmuxSim::wait_connections(std::size_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->times.size() >= n; });
}

bool UsbmuxSim::wait_refused(std::size_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->refused >= n; });
}

bool UsbmuxSim::wait_requests(std::size_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->seen.size() >= n; });
}

PlistDict UsbmuxSim::result(std::int64_t number) {
  PlistDict d;
  d.set_string("MessageType", "Result");
  d.set_integer("Number", number);
  return d;
}

// --------------------------------------------------------------- tablet app

struct TabletSim::Impl : std::enable_shared_from_this<TabletSim::Impl> {
  async::Runtime rt{one_thread("tablet-sim")};
  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::optional<tcp::acceptor> control_acc, video_acc;
  Bytes hello_reply = TabletSim::frame(protocol::Identity{"iPad14,1", protocol::IdentitySize{2388, 1668}});
  // The newest connection on each port, which the send and close methods act on; null before the
  // first.
  std::shared_ptr<Conn> control, video;
  std::vector<std::shared_ptr<Conn>> conns;  // every one accepted, for teardown
  std::size_t control_count = 0, video_count = 0;
  std::deque<protocol::ControlMessage> inbox;
  std::vector<protocol::VideoAccessUnit> frames;
  std::uint64_t frame_count = 0;
  std::uint64_t bytes = 0;
  bool keep_video = true;
  Gate paused;

  using Newest = std::shared_ptr<Conn> Impl::*;
  // To the host on the newest connection of that port.
  void send(Newest which, Bytes bytes) {
    std::lock_guard l(m);
    // With no connection yet the bytes are dropped, not kept for a later one.
    if (this->*which) (this->*which)->out.send(std::move(bytes));
  }
  // Returns before the socket is closed. The connection is looked up when the posted work runs, so
  // one accepted in between is the one that gets closed.
  void close(Newest which) {
    post([self = shared_from_this(), which] {
      std::shared_ptr<Conn> c;
      {
        std::lock_guard l(self->m);
        c = (*self).*which;
      }
      if (c) c->close();
    });
  }

  void post(std::function<void()> f) { asio::post(rt.context(), std::move(f)); }

  static Task<void> accept_loop(std::shared_ptr<Impl> self, bool is_control) {
    auto& acc = is_control ? *self->control_acc : *self->video_acc;  // closed, never freed, before the end
    bool open = true;
    while (open) {
      auto [ec, s] = co_await acc.async_accept(as_tuple(use_awaitable));
      if (ec) {
        open = ec != asio::error::operation_aborted;
        continue;
      }
      transport::set_no_delay(s);
      auto c = std::make_shared<Conn>(std::move(s));
      {
        // The new connection takes over as the target for sends. An older one is not closed and is
        // still read.
        std::lock_guard l(self->m);
        (is_control ? self->control : self->video) = c;
        ++(is_control ? self->control_count : self->video_count);
        self->conns.push_back(c);
      }
      self->cv.notify_all();
      async::spawn(self->rt.executor(), writer(c));
      if (is_control) async::spawn(self->rt.executor(), read_control(self, c));
      else async::spawn(self->rt.executor(), read_video(self, c));
    }
  }

  // Reads one connection while not paused. `decode(n)` sees the size of each
  // read and says whether to decode it; `on_message` gets the message (or the
  // decode error) of every complete frame. A bad frame ends the connection.
  template <class Decode, class OnMessage>
  static Task<void> read_frames(std::shared_ptr<Impl> self, std::shared_ptr<Conn> c, std::size_t read_size,
                                Decode decode, OnMessage on_message) {
    protocol::FrameReader reader;
    std::vector<std::uint8_t> buf(read_size);
    bool open = true;
    while (open) {
      // While paused nothing is read, so the socket's buffers fill and the host's writes are in
      // time held up.
      co_await wait_unpaused(self->paused.rx);
      auto [ec, n] = co_await c->sock.async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
      if (ec) break;
      if (decode(n)) {
        reader.append(std::span(buf.data(), n));
        bool more = true;
        while (more) {
          // One read may hold several frames or part of one. Two and a half frames give two calls
          // of on_message and then an empty result, which leaves this loop with the connection
          // still open; the half waits in the reader for the next read. An error clears both
          // flags.
          auto f = protocol::decode_frame(reader);
          open = f.has_value();
          more = f && *f;
          if (more) on_message(protocol::decode_message(std::move(**f)));
        }
      }
      // Done after each read even if nothing was decoded, as the byte count may have moved.
      self->cv.notify_all();
    }
    c->close();
  }

  static Task<void> read_control(std::shared_ptr<Impl> self, std::shared_ptr<Conn> c) {
    return read_frames(
        self, c, 8192, [](std::size_t) { return true; },
        [self, c](Result<protocol::ControlMessage, protocol::WireError> msg) {
          // A complete frame whose message cannot be decoded is skipped, and the connection goes
          // on.
          if (!msg) return;
          std::lock_guard l(self->m);
          // The answer goes to the connection that asked, which need not be the newest. Empty
          // reply bytes mean no answer. The hello still lands in the inbox.
          if (std::holds_alternative<protocol::StandbyHello>(*msg) && !self->hello_reply.empty())
            c->out.send(self->hello_reply);
          self->inbox.push_back(std::move(*msg));
        });
  }

  static Task<void> read_video(std::shared_ptr<Impl> self, std::shared_ptr<Conn> c) {
    return read_frames(
        self, c, 256 * 1024,
        [self](std::size_t n) {
          std::lock_guard l(self->m);
          self->bytes += n;
          return self->keep_video;
        },
        [self](Result<protocol::ControlMessage, protocol::WireError> msg) {
          std::lock_guard l(self->m);
          // Counts each complete frame, even one that fails to decode or is no video access unit,
          // so it can run ahead of the size of frames.
          ++self->frame_count;
          if (msg && std::holds_alternative<protocol::VideoAccessUnit>(*msg))
            self->frames.push_back(std::move(std::get<protocol::VideoAccessUnit>(*msg)));
        });
  }
};

// Both acceptors exist before either loop starts, as each loop keeps a reference to its own. Port
// 0 lets the system pick, so several tablets can run side by side.
TabletSim::TabletSim() : impl_(std::make_shared<Impl>()) {
  auto impl = impl_;
  run_on(impl->rt, [impl] {
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->control_acc.emplace(impl->rt.context(), ep);
    impl->video_acc.emplace(impl->rt.context(), ep);
    impl->rt.spawn(Impl::accept_loop(impl, true));
    impl->rt.spawn(Impl::accept_loop(impl, false));
  });
}

// A paused reader would not notice its socket closing, so the pause is lifted first. The acceptors
// are closed but not destroyed here, since the accept loops still refer to them.
TabletSim::~TabletSim() {
  auto impl = impl_;
  impl->paused.tx.set(false);
  // As for the usbmuxd: close everything so the tasks end, then wait for them.
  run_on(impl->rt, [impl] {
    ErrorCode ec;
    impl->control_acc->close(ec);
    impl->video_acc->close(ec);
    std::vector<std::shared_ptr<Conn>> all;
    {
      std::lock_guard l(impl->m);
      all.swap(impl->conns);
    }
    for (auto& c : all) c->close();
  });
  impl->rt.shutdown();
}

Endpoint TabletSim::control_endpoint() const { return impl_->control_acc->local_endpoint(); }
Endpoint TabletSim::video_endpoint() const { return impl_->video_acc->local_endpoint(); }

void TabletSim::set_hello_reply(Bytes bytes) {
  std::lock_guard l(impl_->m);
  impl_->hello_reply = std::move(bytes);
}

Bytes TabletSim::frame(const protocol::ControlMessage& m) {
  auto f = protocol::encode_message(m);
  return f ? *f : Bytes{};
}

void TabletSim::send_control(const protocol::ControlMessage& m) { send_control_raw(frame(m)); }

void TabletSim::send_control_raw(Bytes bytes) { impl_->send(&Impl::control, std::move(bytes)); }
void TabletSim::send_video_raw(Bytes bytes) { impl_->send(&Impl::video, std::move(bytes)); }
void TabletSim::close_control() { impl_->close(&Impl::control); }
void TabletSim::close_video() { impl_->close(&Impl::video); }

// Holds back reading on both ports; sending to the host goes on.
void TabletSim::set_paused(bool paused) { impl_->paused.tx.set(paused); }

// Set it before video flows: bytes skipped while it is off do not reach the frame reader, so
// turning it on later may start in the middle of a frame.
void TabletSim::set_keep_video(bool keep) {
  std::lock_guard l(impl_->m);
  impl_->keep_video = keep;
}

bool TabletSim::wait_control_connections(std::size_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->control_count >= n; });
}

bool TabletSim::wait_video_connections(std::size_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->video_count >= n; });
}

// Takes the oldest message out of the inbox, so with several callers each message goes to one of
// them. An empty result means the time ran out.
std::optional<protocol::ControlMessage> TabletSim::next_control(Duration limit) {
  std::unique_lock l(impl_->m);
  if (!impl_->cv.wait_for(l, limit, [&] { return !impl_->inbox.empty(); })) return std::nullopt;
  auto m = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return m;
}

bool TabletSim::wait_video_frames(std::size_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->frame_count >= n; });
}

std::vector<protocol::VideoAccessUnit> TabletSim::video_frames() const {
  std::lock_guard l(impl_->m);
  return impl_->frames;
}

std::uint64_t TabletSim::video_frame_count() const {
  std::lock_guard l(impl_->m);
  return impl_->frame_count;
}

std::uint64_t TabletSim::video_bytes() const {
  std::lock_guard l(impl_->m);
  return impl_->bytes;
}

// Bytes are counted per read, framing included, so this can come true in the middle of a frame.
bool TabletSim::wait_video_bytes(std::uint64_t n, Duration limit) const {
  std::unique_lock l(impl_->m);
  return impl_->cv.wait_for(l, limit, [&] { return impl_->bytes >= n; });
}

}  // namespace slatewing::usbmux_sim
