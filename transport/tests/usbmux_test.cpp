/*
 * Tests the usbmuxd client from the bottom up: addresses, packet encoding and parsing, the
 * back-off series, then connecting and listening against a simulated service on loopback. The
 * listen tests start the loop as a task and read its events from a channel, in order, while the
 * test changes the simulator underneath it. What depends on time runs on a second runtime with a
 * virtual clock that the test moves by hand. Aborting the task or dropping its receiver ends the
 * loop.
 */
#include "transport/tests/sim_peers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Skips the 16-byte header by default. `b` must hold at least `from` bytes, or the start iterator
// lies past the end.
std::string text_of(const Bytes& b, std::size_t from = 16) { return std::string(b.begin() + from, b.end()); }

// A bare header of four little-endian words: length, version 1, message type 8, tag 0. `length` is
// only claimed, as no body follows: header(15) starts with 0F 00 00 00.
Bytes header(std::uint32_t length) {
  Bytes h;
  for (std::uint32_t v : {length, 1u, 8u, 0u})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return h;
}

// Collects Listen events with a time limit, from the test thread.
struct Events {
  // Both are references, so the runtime and the receiver have to outlive this helper.
  async::Runtime& rt;
  async::UnboundedReceiver<UsbmuxEvent>& rx;
  // Blocks the calling thread until an event comes. A failed run, an expired limit and a closed
  // channel all give nullopt, so a test that has to tell them apart cannot use this.
  std::optional<UsbmuxEvent> next(async::Duration limit = kPatience) {
    auto r = rt.block_on(async::with_timeout(limit, rx.recv()));
    // One test per layer, from the outside in: the run on the runtime, the time limit, the
    // receive. The event itself sits under the third.
    if (!r || !*r || !**r) return std::nullopt;
    return ***r;
  }
};

UsbmuxEvent available() { return {UsbmuxEventKind::Available, std::nullopt}; }
UsbmuxEvent unavailable() { return {UsbmuxEventKind::Unavailable, std::nullopt}; }
UsbmuxEvent reset() { return {UsbmuxEventKind::Reset, std::nullopt}; }
UsbmuxEvent attached(std::int64_t id, std::string serial) {
  return {UsbmuxEventKind::Device, DeviceEvent{DeviceAttached{{id, std::move(serial), "USB"}}}};
}
UsbmuxEvent detached(std::int64_t id) { return {UsbmuxEventKind::Device, DeviceEvent{DeviceDetached{id}}}; }

}  // namespace

TEST(Usbmux, AddressFromTheEnvironmentValue) {
  auto unset = usbmuxd_address_from(std::nullopt);
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->addr().address().to_string(), "127.0.0.1");
  EXPECT_EQ(unset->addr().port(), 27015);
  // Looks at the next tag without using it up; the first request will carry 1.
  EXPECT_EQ(unset->peek_tag(), 1u);
  auto v6 = usbmuxd_address_from(std::string("[::1]:5000"));
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->addr().address().is_v6());
  EXPECT_EQ(v6->addr().port(), 5000);
  // Among these are a host name, which is not resolved, a missing port, a port above 65535 and an
  // IPv6 address without brackets, where the port cannot be told from the address.
  for (const char* bad : {"", "localhost:27015", "127.0.0.1", "127.0.0.1:70000", "::1:5", "1.2.3.4:x"}) {
    auto r = usbmuxd_address_from(std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), fmt::format("usbmuxd error: invalid usbmuxd address '{}': invalid socket address syntax", bad));
  }
}

TEST(Usbmux, AddressOverrideStaysOnThisMachine) {
  for (const char* ok : {"127.0.0.1:1", "127.255.255.254:27015", "127.1.2.3:27015", "[::1]:27015"}) {
    auto r = usbmuxd_address_from(std::string(ok));
    ASSERT_TRUE(r) << ok << ": " << r.error().message();
    EXPECT_TRUE(r->addr().address().is_loopback()) << ok;
  }
  // Everything else would send the desktop and the input channel elsewhere:
  // other hosts, every interface, and v4 loopback dressed as v6.
  for (const char* remote : {"10.0.0.1:27015", "192.168.1.20:27015", "128.0.0.1:27015", "126.255.255.255:27015",
                          "0.0.0.0:27015", "255.255.255.255:27015", "[::]:27015", "[::2]:27015",
                          "[::ffff:127.0.0.1]:27015", "[fe80::1]:27015"}) {
    // These are well-formed, so it is the loopback check that refuses them and the message gives
    // that reason. The entries starting with 126 and 128 are the neighbours of the allowed 127
    // block on either side.
    auto r = usbmuxd_address_from(std::string(remote));
    ASSERT_FALSE(r) << remote;
    EXPECT_EQ(r.error().kind(), TransportErrorKind::UsbmuxdError) << remote;
    EXPECT_EQ(r.error().message(),
              fmt::format("usbmuxd error: invalid usbmuxd address '{}': not a loopback address (127.0.0.0/8 or ::1)", remote));
  }
}

TEST(Usbmux, EncodesTheExactPlistFormAndHeader) {
  auto p = usbmux_encode(usbmux_connect_request(7, kControlPort), 5);
  ASSERT_TRUE(p);
  // Compared as a whole, so the order of the keys, the tabs and the line ends are all part of the
  // expected form.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>MessageType</key>\n\t<string>Connect</string>\n"
      "\t<key>DeviceID</key>\n\t<integer>7</integer>\n"
      "\t<key>PortNumber</key>\n\t<integer>10335</integer>\n"
      "\t<key>ProgName</key>\n\t<string>SlatewingOrlen</string>\n"
      "\t<key>ClientVersionString</key>\n\t<string>1.0</string>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(text_of(*p), body);
  auto h = usbmux_parse_header(std::span(p->data(), 16));
  ASSERT_TRUE(h);
  // The length field counts the header too.
  EXPECT_EQ(h->length, body.size() + 16);
  EXPECT_EQ(h->version, 1u);
  EXPECT_EQ(h->message_type, 8u);
  EXPECT_EQ(h->tag, 5u);
  // The port goes out with its two bytes swapped: 0x0100 becomes 1, the control port 24360
  // (0x5F28) becomes 10335 (0x285F) and the video port 24361 becomes 10591.
  EXPECT_EQ(usbmux_connect_request(1, 0x0100).get_integer("PortNumber"), 1);
  EXPECT_EQ(usbmux_connect_request(1, kVideoPort).get_integer("PortNumber"), 10591);
  // Text that XML cannot carry is an encode error, not a broken packet.
  PlistDict bad;
  bad.set_string("MessageType", std::string("a\x01", 2));
  auto e = usbmux_encode(bad, 1);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().starts_with("usbmuxd error: plist encode failed: ")) << e.error().message();
  PlistDict big;
  // The value alone takes 1048576 bytes, so header and markup push the packet over the largest
  // length the header parser takes.
  big.set_string("k", std::string(0x100000, 'a'));
  auto too = usbmux_encode(big, 1);
  ASSERT_FALSE(too);
  EXPECT_TRUE(too.error().detail().starts_with("usbmuxd packet too large: ")) << too.error().detail();
}

TEST(Usbmux, HeaderAndBodyErrorsAreValues) {
  EXPECT_EQ(usbmux_parse_header(Bytes(15)).error().detail(), "invalid usbmuxd header length");
  // The length includes the header, so 15 is impossible and 16, accepted below, stands for a
  // packet without a body. At the other end 0x100001 is refused.
  EXPECT_EQ(usbmux_parse_header(header(15)).error().detail(), "malformed usbmuxd packet length 15");
  EXPECT_EQ(usbmux_parse_header(header(0x100001)).error().detail(), "malformed usbmuxd packet length 1048577");
  EXPECT_EQ(usbmux_parse_header(header(0xFFFFFFFF)).error().detail(), "malformed usbmuxd packet length 4294967295");
  EXPECT_TRUE(usbmux_parse_header(header(16)));
  struct Case {
    std::string body;
    std::string starts;
  } cases[] = {
      {"", "invalid plist body: "},
      {"<plist><dict><key>a</key></dict></plist>", "invalid plist body: "},
      {"<plist><string>x</string></plist>", "usbmuxd plist root is not a dictionary"},
      {"<plist><dict><key>a</key><integer>12x</integer></dict></plist>", "invalid plist body: "},
      {"<?xml version=\"1.0\"?><plist><dict><key>a", "invalid plist body: "},
      {std::string(5000, '<') + "dict>", "invalid plist body: "},
  };
  // An unreadable body and a readable one with the wrong root give different messages, and neither
  // throws.
  for (const auto& c : cases) {
    auto r = usbmux_parse_body(std::span(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()));
    ASSERT_FALSE(r) << c.body.substr(0, 60);
    EXPECT_TRUE(r.error().detail().starts_with(c.starts)) << r.error().detail();
  }
  // Deep nesting is refused where it opens.
  std::string deep = "<plist>";
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  auto r = usbmux_parse_body(std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()));
  ASSERT_FALSE(r);
  // An entity declared in the document is never expanded.
  std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<plist version=\"1.0\"><dict><key>MessageType</key><string>&x;</string>"
      "<key>Number</key><integer>99999999999999999999</integer></dict></plist>";
  // The undefined reference and the huge number do not fail the body: each stays a matter for
  // whoever asks for that key.
  auto ok = usbmux_parse_body(std::span(reinterpret_cast<const std::uint8_t*>(xxe.data()), xxe.size()));
  ASSERT_TRUE(ok) << ok.error().detail();
  EXPECT_EQ(*ok->get_string("MessageType"), "&x;");
  EXPECT_FALSE(ok->get_integer("Number"));  // out of range counts as missing
}

TEST(Usbmux, ParsesAttachAndDetach) {
  // Builds a device message with ID 4. A nullopt leaves the key out altogether, which is not the
  // same as an empty value.
  auto msg = [](std::string type, std::optional<std::string> conn, std::optional<std::string> serial) {
    PlistDict props;
    if (conn) props.set_string("ConnectionType", *conn);
    if (serial) props.set_string("SerialNumber", *serial);
    PlistDict d;
    d.set_string("MessageType", type);
    d.set_integer("DeviceID", 4);
    d.set(std::string("Properties"), PlistValue{props});
    return d;
  };
  EXPECT_EQ(usbmux_parse_attach(msg("Attached", "USB", "S1")), (DeviceEvent{DeviceAttached{{4, "S1", "USB"}}}));
  // A missing serial number becomes an empty one and the device still counts.
  EXPECT_EQ(usbmux_parse_attach(msg("Attached", "USB", std::nullopt)), (DeviceEvent{DeviceAttached{{4, "", "USB"}}}));
  // Only the exact spelling "USB" is taken; a network device and a lower-case "usb" are both
  // passed over.
  EXPECT_FALSE(usbmux_parse_attach(msg("Attached", "Network", "S1")));
  EXPECT_FALSE(usbmux_parse_attach(msg("Attached", "usb", "S1")));
  // A detach needs no connection type: the ID is enough.
  EXPECT_EQ(usbmux_parse_attach(msg("Detached", std::nullopt, std::nullopt)), (DeviceEvent{DeviceDetached{4}}));
  EXPECT_FALSE(usbmux_parse_attach(msg("Paired", "USB", "S1")));
  PlistDict not_dict;
  not_dict.set_string("MessageType", "Attached");
  not_dict.set_integer("DeviceID", 4);
  // Properties of the wrong type must lead to no event, not to a failed cast.
  not_dict.set_string("Properties", "USB");
  EXPECT_FALSE(usbmux_parse_attach(not_dict));
}

TEST(Usbmux, BackoffSchedule) {
  ListenBackoff b(1s);
  std::vector<long long> waits;
  for (int i = 0; i < 7; ++i) {
    // Read before advance(), so the first entry is the initial wait. After 8 s doubling would give
    // 16 s, which the maximum cuts to 15 s.
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(b.current()).count());
    b.advance();
  }
  EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 15, 15, 15}));
  b.reset();
  EXPECT_EQ(b.current(), 1s);
  // A start of zero is raised to 10 ms, as zero would stay zero when doubled and the loop would
  // retry without pause. A start above 15 s raises the maximum with it.
  EXPECT_EQ(ListenBackoff(0s).initial(), 10ms);
  EXPECT_EQ(ListenBackoff(0s).maximum(), 15s);
  EXPECT_EQ(ListenBackoff(20s).initial(), 20s);
  EXPECT_EQ(ListenBackoff(20s).maximum(), 20s);
}

using UsbmuxSimTest = SimPeers;

TEST_F(UsbmuxSimTest, ConnectRelaysBytesAndMapsResultCodes) {
  mux.attach(SimDevice{3, "SER"});
  mux.route(3, kControlPort, tablet.control_endpoint());
  UsbmuxClient client(mux.endpoint());
  auto s = rt.block_on(usbmux_connect(client, 3, kControlPort));
  // Two layers: the outer result says whether the task ran to its end, the inner one whether
  // usbmuxd made the connection. `**s` below is the stream.
  ASSERT_TRUE(s);
  ASSERT_TRUE(*s) << s->error().message();
  EXPECT_TRUE(tablet.wait_control_connections(1, kPatience));
  // Bytes now reach the tablet app: a frame sent on the stream is decoded there.
  auto hello = TabletSim::frame(protocol::Ping{7, 8});
  auto sent = rt.block_on([](TcpStream& st, Bytes b) -> async::Task<bool> {
    // as_tuple hands back a failed write as an error code instead of throwing. `b` is a copy in
    // the coroutine's frame, so the buffer stays valid while the write is suspended.
    auto [ec, n] = co_await asio::async_write(st, asio::buffer(b), asio::as_tuple(async::use_awaitable));
    co_return !ec;
  }(**s, hello));
  EXPECT_TRUE(sent.value());
  auto got = tablet.next_control(kPatience);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<protocol::Ping>(*got).sequence, 7u);
  // Tags: consecutive per client.
  auto second = rt.block_on(usbmux_connect(client, 3, kVideoPort));  // not routed: refused
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().message(),
            "iPad port 24361 refused connection (usbmuxd code 3) \u2014 open Slatewing Orlen on iPad");
  auto reqs = mux.requests();
  // The refused attempt reached the service as well, so it is recorded and used up a tag.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header.tag, 1u);
  EXPECT_EQ(reqs[1].header.tag, 2u);
  EXPECT_EQ(reqs[0].body, usbmux_connect_request(3, kControlPort));

  // Sets the simulator's reply, connects once and returns the outcome as text. With nullopt the
  // simulator answers by itself, which for the unattached device 99 is code 2.
  auto code_of = [&](std::optional<PlistDict> reply, std::int64_t device) {
    mux.set_connect_reply(std::move(reply));
    auto r = rt.block_on(usbmux_connect(client, device, kControlPort));
    return r ? *r ? std::string("ok") : r->error().debug() : std::string("join failed");
  };
  EXPECT_EQ(code_of(std::nullopt, 99), "UsbmuxdDeviceNotFound { device_id: 99, code: 2 }");
  EXPECT_EQ(code_of(UsbmuxSim::result(1), 3), "UsbmuxdConnectFailed { port: 24360, code: 1 }");
  // A reply without a number is a failure, reported with code -1.
  PlistDict no_number;
  no_number.set_string("MessageType", "Result");
  EXPECT_EQ(code_of(no_number, 3), "UsbmuxdConnectFailed { port: 24360, code: -1 }");
  PlistDict other_type;
  other_type.set_string("MessageType", "Whatever");
  // The number decides, not the message type: 0 is success even here.
  other_type.set_integer("Number", 0);
  EXPECT_EQ(code_of(other_type, 3), "ok");
}

using UsbmuxTimeTest = VirtualTimePeers;

TEST_F(UsbmuxTimeTest, ConnectTimesOutOnASilentService) {
  mux.set_connect_silent(true);
  UsbmuxClient client(mux.endpoint());
  auto pending = vrt.spawn(usbmux_connect(client, 1, kControlPort));
  // Once the request has arrived, the client has connected and sent. Moving the clock earlier
  // could use up the limit of one of those steps and give another error.
  ASSERT_TRUE(mux.wait_requests(1, kPatience));
  // Only the response's limit is left; one tick short of it, nothing happens.
  ASSERT_EQ(clock.wait_next_within(2s), async::Duration(2s));
  clock.advance(2s - 1ns);
  EXPECT_FALSE(pending.is_finished());
  clock.advance(1ns);
  // This wait is in real time; it gives the woken task the chance to finish.
  auto r = pending.wait_for(kPatience);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(), "usbmuxd error: usbmuxd Connect response timed out");
}

TEST_F(UsbmuxSimTest, ConnectToANonServiceIsAnIoError) {
  // Nothing listens at the endpoint any more, so the failure comes from the TCP connect and has no
  // usbmuxd code.
  mux.stop();
  UsbmuxClient client(mux.endpoint());
  auto r = rt.block_on(usbmux_connect(client, 1, kControlPort));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().kind(), TransportErrorKind::Io);
}

TEST_F(UsbmuxSimTest, ListenReportsAvailabilityDevicesAndReset) {
  mux.attach(SimDevice{5, "A"});
  auto [rx, task] = usbmux_spawn_listen(rt.executor(), mux.endpoint(), 10ms);
  Events ev{rt, rx};
  EXPECT_EQ(ev.next(), available());
  // Attached before the subscription began, and reported only after Available.
  EXPECT_EQ(ev.next(), attached(5, "A"));
  mux.attach(SimDevice{6, "B"});
  EXPECT_EQ(ev.next(), attached(6, "B"));
  mux.attach(SimDevice{6, "B2"});  // replaced and forwarded again
  EXPECT_EQ(ev.next(), attached(6, "B2"));
  mux.detach(42);  // never attached: still forwarded
  EXPECT_EQ(ev.next(), detached(42));
  // Garbage the loop ignores: a device message it cannot use.
  PlistDict network;
  network.set_string("MessageType", "Attached");
  network.set_integer("DeviceID", 9);
  PlistDict props;
  props.set_string("ConnectionType", "Network");
  network.set(std::string("Properties"), PlistValue{props});
  mux.send_to_listeners(network);
  // Losing the subscription with devices recorded: one Reset, then Available
  // again on the next accepted subscription (which re-reports the devices).
  mux.drop_listeners();
  // Events keep their order, so a Reset here also proves that the network device sent just before
  // made no event.
  EXPECT_EQ(ev.next(), reset());
  EXPECT_EQ(ev.next(), available());
  EXPECT_EQ(ev.next(), attached(5, "A"));
  EXPECT_EQ(ev.next(), attached(6, "B2"));
  auto reqs = mux.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header.tag, 1u);
  // The tags run on across subscriptions and do not start again at 1.
  EXPECT_EQ(reqs[1].header.tag, 2u);
  EXPECT_EQ(reqs[0].body, usbmux_listen_request());
  // A bad packet ends the subscription the same way.
  mux.send_raw_to_listeners(header(15));
  EXPECT_EQ(ev.next(), reset());
  task.abort();
  // Cancelled shows that the loop was still running when it was aborted and had not ended by
  // itself.
  EXPECT_EQ(task.wait_for(kPatience).error(), async::JoinError::Cancelled);
}

TEST_F(UsbmuxSimTest, ListenFirstReplyVariants) {
  // An Attached as first reply counts as acceptance.
  mux.attach(SimDevice{5, "A"});
  // Without a Result the first thing the subscriber gets is the record of device 5, which has to
  // yield both Available and the device itself.
  mux.set_listen_reply(std::nullopt);
  {
    auto [rx, task] = usbmux_spawn_listen(rt.executor(), mux.endpoint(), 10ms);
    Events ev{rt, rx};
    EXPECT_EQ(ev.next(), available());
    EXPECT_EQ(ev.next(), attached(5, "A"));
    // Abort, then wait: the old task must be gone before the next part changes the replies and
    // counts connections.
    task.abort();
    (void)task.wait_for(kPatience);
  }
  // With no device left, the next part sees only changes of availability.
  mux.detach(5);
  // Rejected: one Unavailable, then silence while it retries.
  mux.set_listen_reply(UsbmuxSim::result(7));
  {
    auto [rx, task] = usbmux_spawn_listen(rt.executor(), mux.endpoint(), 10ms);
    Events ev{rt, rx};
    EXPECT_EQ(ev.next(), unavailable());
    std::size_t before = mux.connections_accepted();
    // Two more connections after the one Unavailable prove that the loop is retrying, so the
    // silence checked next is not just a long sleep.
    EXPECT_TRUE(mux.wait_connections(before + 2, kPatience));
    // Silence is the expected result and this limit always runs out in full, so it is short.
    EXPECT_FALSE(ev.next(50ms));
    mux.set_listen_reply(UsbmuxSim::result(0));
    EXPECT_EQ(ev.next(), available());
    task.abort();
    (void)task.wait_for(kPatience);
  }
}

TEST_F(UsbmuxTimeTest, ListenBacksOffWhileTheServiceIsDownAndRecovers) {
  // The back-off sleeps are the only timers under a second (every usbmuxd
  // step has a 2 s limit): each is read off the clock and then passed.
  auto backoffs = [&](int n) {
    std::vector<std::int64_t> ms;
    for (int i = 0; i < n; ++i) {
      // The limit of 1 s leaves out the 2 s step limits and waits for the loop to start its next
      // sleep.
      auto wait = clock.wait_next_within(1s);
      // Stopping early makes the list too short, so the comparison fails instead of reading an
      // empty value.
      if (!wait) break;
      ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count());
      // Passes exactly this sleep; the loop then tries again and, on failure, starts the next one.
      clock.advance(*wait);
    }
    return ms;
  };
  mux.stop();
  auto [rx, task] = usbmux_spawn_listen(vrt.executor(), mux.endpoint(), 10ms);
  // Receives run on `rt`, in real time. On `vrt` their limit would be one more timer on `clock`
  // and would pass only when the test moved it.
  Events ev{rt, rx};
  EXPECT_EQ(ev.next(), unavailable());
  EXPECT_EQ(backoffs(4), (std::vector<std::int64_t>{10, 20, 40, 80}));
  ASSERT_TRUE(clock.wait_next_within(1s));  // the fifth attempt failed too
  EXPECT_EQ(rx.size(), 0u);                 // and said nothing more
  // Started while the loop is still in its fifth sleep, so the attempt that follows finds the
  // service up.
  mux.start();
  clock.advance_to_next();
  EXPECT_EQ(ev.next(), available());
  // A service that accepts TCP but rejects Listen: the accepted subscription
  // restarted the series.
  mux.set_listen_reply(UsbmuxSim::result(1));
  // Counted before the drop, so that every later attempt is above it.
  std::size_t base = mux.connections_accepted();
  mux.drop_listeners();
  // No device was recorded, so the loss gives no Reset, and the first rejection is reported as
  // Unavailable.
  EXPECT_EQ(ev.next(), unavailable());
  EXPECT_EQ(backoffs(6), (std::vector<std::int64_t>{10, 20, 40, 80, 160, 320}));
  // An attempt follows each of the six sleeps, which makes at least six new connections.
  ASSERT_TRUE(mux.wait_connections(base + 6, kPatience));
  EXPECT_EQ(rx.size(), 0u);
  task.abort();
  EXPECT_EQ(task.wait_for(kPatience).error(), async::JoinError::Cancelled);
}

TEST_F(UsbmuxSimTest, DroppingTheReceiverEndsTheTaskWithoutAnotherAttempt) {
  mux.stop();
  // The wait of 200 ms leaves time to drop the receiver before the second attempt is due.
  auto [rx, task] = usbmux_spawn_listen(rt.executor(), mux.endpoint(), 200ms);
  {
    Events ev{rt, rx};
    EXPECT_EQ(ev.next(), unavailable());
  }
  // The service has to be up again before the receiver goes, or another attempt would be refused
  // and never show in the count.
  mux.start();
  std::size_t before = mux.connections_accepted();
  { auto gone = std::move(rx); }
  // A value, not Cancelled: the task noticed the closed channel and returned by itself.
  EXPECT_TRUE(task.wait_for(kPatience).has_value());
  EXPECT_EQ(mux.connections_accepted(), before);
}
