/*
 * Requests to usbmuxd are built as property-list dictionaries, framed by usbmux_encode and sent on
 * a fresh TCP connection, and the first reply decides whether that connection is kept.
 * usbmux_connect hands the accepted socket to its caller as a raw stream to the device.
 * usbmux_listen_task keeps its socket for itself, turns the packets that follow into events on a
 * channel, and subscribes again with a growing delay when the connection is lost. Both share the
 * packet helpers, in which an empty optional means a timeout and a failed result means an error.
 * Connecting, writing and reading the first reply are each limited to two seconds, while later
 * reads in the listen task may wait indefinitely.
 */
#include "transport/usbmux.hpp"

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "transport/socket_tuning.hpp"
#include "transport/stream_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <unordered_map>

namespace slatewing::transport {

using namespace std::chrono_literals;
using asio::as_tuple;
using async::Task;
using async::use_awaitable;

namespace {
constexpr auto kUsbmuxLimit = 2s;

}  // namespace

// ------------------------------------------------------------------ address

Result<Endpoint, std::string> parse_socket_address(std::string_view text) {
  const std::string bad = "invalid socket address syntax";
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // The size test comes before the index, so "[::1]" without a port is refused instead of read
    // past its end. For "[::1]:27015" the bracket closes at 4, which gives host "::1" and port
    // "27015".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail(bad);
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(bad);
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return fail(bad);  // IPv6 needs brackets
  }
  if (host.empty() || port.empty()) return fail(bad);
  for (char c : port)
    if (c < '0' || c > '9') return fail(bad);
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A number too big for unsigned sets ec, while 65536 still fits there and is caught by the range
  // test. Port 0 is accepted.
  if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return fail(bad);
  ErrorCode aec;
  asio::ip::address addr;
  if (text.starts_with('[')) {
    auto v6 = asio::ip::make_address_v6(std::string(host), aec);
    if (aec) return fail(bad);
    addr = v6;
  } else {
    auto v4 = asio::ip::make_address_v4(std::string(host), aec);
    if (aec) return fail(bad);
    addr = v4;
  }
  return Endpoint(addr, static_cast<std::uint16_t>(value));
}

TransportResult<UsbmuxClient> usbmuxd_address_from(const std::optional<std::string>& value) {
  // Only an absent value selects the default. An empty string goes to the parser and is refused
  // there for lack of a colon.
  std::string text = value ? *value : kDefaultUsbmuxdAddress;
  auto ep = parse_socket_address(text);
  if (!ep) return fail(TransportError::usbmuxd(fmt::format("invalid usbmuxd address '{}': {}", text, ep.error())));
  // The desktop's picture and the input channel go there: never off this machine.
  if (!ep->address().is_loopback())
    return fail(TransportError::usbmuxd(
        fmt::format("invalid usbmuxd address '{}': not a loopback address (127.0.0.0/8 or ::1)", text)));
  return UsbmuxClient(*ep);
}

TransportResult<UsbmuxClient> usbmuxd_address() {
  std::optional<std::string> value;
#ifdef _WIN32
  // The wide environment, so a value that is not valid UTF-16 counts as unset.
  if (const wchar_t* w = _wgetenv(L"SLATEWING_ORLEN_USBMUXD_ADDR")) {
    std::wstring_view wv(w);
    bool ok = true;
    for (std::size_t i = 0; i < wv.size() && ok; ++i) {
      wchar_t c = wv[i];
      // The comma runs ++i after the test, so a valid pair such as D83D DE00 is stepped over as a
      // whole and its low half does not reach the branch below. A high half at the end of the text
      // clears ok.
      if (c >= 0xD800 && c <= 0xDBFF) ok = i + 1 < wv.size() && wv[i + 1] >= 0xDC00 && wv[i + 1] <= 0xDFFF, ++i;
      else if (c >= 0xDC00 && c <= 0xDFFF) ok = false;
    }
    if (ok) value = utf8::from_wide(wv);
  }
#else
  if (const char* v = std::getenv(kUsbmuxdAddressVariable)) {
    if (utf8::is_valid(v)) value = std::string(v);
  }
#endif
  return usbmuxd_address_from(value);
}

// ------------------------------------------------------------------ packets

PlistDict usbmux_listen_request() {
  PlistDict d;
  d.set_string("MessageType", "Listen");
  d.set_string("ProgName", "SlatewingOrlen");
  d.set_string("ClientVersionString", "1.0");
  return d;
}

PlistDict usbmux_connect_request(std::int64_t device_id, std::uint16_t port) {
  // 24360 is 0x5F28 and becomes 0x285F, or 10335. The shift is done in int, and the cast drops the
  // bits above 16.
  std::uint16_t swapped = static_cast<std::uint16_t>((port >> 8) | (port << 8));
  PlistDict d;
  d.set_string("MessageType", "Connect");
  d.set_integer("DeviceID", device_id);
  d.set_integer("PortNumber", swapped);
  d.set_string("ProgName", "SlatewingOrlen");
  d.set_string("ClientVersionString", "1.0");
  return d;
}

TransportResult<Bytes> usbmux_encode(const PlistDict& dict, std::uint32_t tag) {
  auto xml = plist_write(dict);
  if (!xml) return fail(TransportError::usbmuxd(fmt::format("plist encode failed: {}", xml.error())));
  // Checking the size here also keeps the cast to 32 bits below from losing anything. The limit
  // covers header and body together, which leaves 1048560 bytes for the XML.
  if (xml->size() > kUsbmuxMaxPacket - 16)
    return fail(TransportError::usbmuxd(fmt::format("usbmuxd packet too large: {}", xml->size() + 16)));
  Bytes out;
  out.reserve(16 + xml->size());
  // The length counts the header too: 100 bytes of XML are announced as 116.
  bytes::append_u32_le(out, static_cast<std::uint32_t>(xml->size() + 16));
  bytes::append_u32_le(out, 1);
  bytes::append_u32_le(out, 8);
  bytes::append_u32_le(out, tag);
  out.insert(out.end(), xml->begin(), xml->end());
  return out;
}

TransportResult<UsbmuxHeader> usbmux_parse_header(std::span<const std::uint8_t> h) {
  if (h.size() != 16) return fail(TransportError::usbmuxd("invalid usbmuxd header length"));
  UsbmuxHeader out{bytes::load_u32_le(h.data()), bytes::load_u32_le(h.data() + 4), bytes::load_u32_le(h.data() + 8), bytes::load_u32_le(h.data() + 12)};
  // The lower bound matters to usbmux_read_packet_unbounded, which subtracts 16 from this unsigned
  // length; a smaller value would wrap round to a huge allocation.
  if (out.length < 16 || out.length > kUsbmuxMaxPacket)
    return fail(TransportError::usbmuxd(fmt::format("malformed usbmuxd packet length {}", out.length)));
  return out;
}

TransportResult<PlistDict> usbmux_parse_body(std::span<const std::uint8_t> body) {
  auto v = plist_read(body);
  if (!v) return fail(TransportError::usbmuxd(fmt::format("invalid plist body: {}", v.error())));
  auto* d = std::get_if<PlistDict>(&v->v);
  if (!d) return fail(TransportError::usbmuxd("usbmuxd plist root is not a dictionary"));
  return std::move(*d);
}

// An empty result means there is nothing to report, not that the packet was bad, and the listen
// task simply reads on. A detach is passed on by id alone, without a look at the connection type,
// so it may name a device that was filtered out when it attached.
std::optional<DeviceEvent> usbmux_parse_attach(const PlistDict& dict) {
  const auto* type = dict.get_string("MessageType");
  auto id = dict.get_integer("DeviceID");
  if (!type || !id) return std::nullopt;
  if (*type == "Detached") return DeviceEvent{DeviceDetached{*id}};
  if (*type != "Attached") return std::nullopt;
  const auto* props = dict.get_dict("Properties");
  if (!props) return std::nullopt;
  const auto* conn = props->get_string("ConnectionType");
  if (!conn || *conn != "USB") return std::nullopt;
  const auto* serial = props->get_string("SerialNumber");
  // A missing serial number does not hide the device; it is reported with an empty one.
  return DeviceEvent{DeviceAttached{UsbmuxDevice{*id, serial ? *serial : std::string(), "USB"}}};
}

// ---------------------------------------------------------------- stream io

namespace {

// as_tuple delivers the error as a value instead of an exception, so callers can tell a refused
// connection from the timeout that with_timeout adds around this task.
Task<ErrorCode> connect_to(TcpStream& s, Endpoint ep) {
  auto [ec] = co_await s.async_connect(ep, as_tuple(use_awaitable));
  co_return ec;
}

}  // namespace

Task<TransportResult<PlistDict>> usbmux_read_packet_unbounded(TcpStream& s) {
  std::uint8_t h[16];
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(h), as_tuple(use_awaitable));
  if (ec) co_return fail(TransportError::io(ec));
  auto header = usbmux_parse_header(h);
  if (!header) co_return fail(header.error());
  // The announced length was checked above (at most 1 MiB) before this allocation.
  Bytes body(header->length - 16, 0);
  // A length of exactly 16 announces no body; the read is skipped and the empty span goes straight
  // to the plist parser.
  if (!body.empty()) {
    auto [ec2, n2] = co_await asio::async_read(s, asio::buffer(body), as_tuple(use_awaitable));
    if (ec2) co_return fail(TransportError::io(ec2));
  }
  co_return usbmux_parse_body(body);
}

Task<std::optional<TransportResult<void>>> usbmux_write_packet(TcpStream& s, std::span<const std::uint8_t> packet) {
  // A packet fits the socket's buffer, so this costs no timer; the stream
  // goes back to callers in blocking mode.
  bool was_non_blocking = s.non_blocking();
  auto written = co_await write_all_within(kUsbmuxLimit, s, asio::buffer(packet.data(), packet.size()));
  // Restores the mode found on entry, on timeout and error as well as on success. A socket that
  // was already non-blocking stays so.
  if (!was_non_blocking) {
    ErrorCode ignore;
    s.non_blocking(false, ignore);
  }
  // Two layers are unwrapped here: an empty optional is the timeout, and inside it an error code
  // that tests true is a failed write.
  if (!written) co_return std::nullopt;
  if (*written) co_return fail(TransportError::io(*written));
  co_return TransportResult<void>{};
}

// After a timeout, part of a packet may already have been taken off the stream, so the next read
// would not start at a header. usbmux_connect and subscribe both give up the connection in that
// case.
Task<std::optional<TransportResult<PlistDict>>> usbmux_read_packet(TcpStream& s) {
  co_return co_await async::with_timeout(kUsbmuxLimit, usbmux_read_packet_unbounded(s));
}

// ------------------------------------------------------------------ connect

Task<TransportResult<TcpStream>> usbmux_connect(const UsbmuxClient& client, std::int64_t device_id,
                                                std::uint16_t port) {
  TcpStream s(co_await asio::this_coro::executor);
  auto connected = co_await async::with_timeout(kUsbmuxLimit, connect_to(s, client.addr()));
  if (!connected) co_return fail(TransportError::usbmuxd("usbmuxd connect timed out"));
  if (*connected) co_return fail(TransportError::io(*connected));
  auto packet = usbmux_encode(usbmux_connect_request(device_id, port), client.take_tag());
  if (!packet) co_return fail(packet.error());
  auto written = co_await usbmux_write_packet(s, *packet);
  if (!written) co_return fail(TransportError::usbmuxd("usbmuxd Connect write timed out"));
  if (!*written) co_return fail(written->error());
  auto reply = co_await usbmux_read_packet(s);
  if (!reply) co_return fail(TransportError::usbmuxd("usbmuxd Connect response timed out"));
  if (!*reply) co_return fail(reply->error());
  // A reply without a Number counts as -1 and ends in connect_failed below, so only an explicit 0
  // is taken as success.
  std::int64_t code = (*reply)->get_integer("Number").value_or(-1);
  // Every failure below closes the connection as `s` goes out of scope.
  if (code == 2) co_return fail(TransportError::device_not_found(device_id, 2));
  if (code == 3) co_return fail(TransportError::connect_refused(port, 3));
  if (code != 0) co_return fail(TransportError::connect_failed(port, code));
  // From here on the same socket belongs to the device's byte stream. The reply was read by its
  // exact announced length, so bytes that follow it are still waiting for the caller.
  set_no_delay(s);
  set_keep_alive(s);
  co_return std::move(s);
}

// ------------------------------------------------------------------- listen

ListenBackoff::ListenBackoff(async::Duration retry_delay) {
  // The floor keeps a zero or negative delay from turning the listen task's retries into a busy
  // loop.
  initial_ = retry_delay <= 10ms ? async::Duration(10ms) : retry_delay;
  // A delay of 500 ms may grow to 15 s, while one of 20 s is its own maximum and stays constant.
  maximum_ = initial_ < 15s ? async::Duration(15s) : initial_;
  current_ = initial_;
}

void ListenBackoff::advance() noexcept {
  // The test against half the range comes first because doubling a larger count would overflow.
  // Starting from 10 ms the steps are 20, 40 and so on up to 10240 ms, then 15 s.
  auto doubled = current_.count() > async::Duration::max().count() / 2 ? async::Duration::max() : current_ * 2;
  current_ = std::min(doubled, maximum_);
}

namespace {

// Unknown differs from both other states, so the outcome of the first attempt is reported
// whichever way it goes.
enum class Availability { Unknown, Connected, Disconnected };

// Lives across reconnections. The device map decides whether a lost subscription is reported as
// Reset or as Unavailable.
struct ListenState {
  std::unordered_map<std::int64_t, UsbmuxDevice> devices;
  Availability availability = Availability::Unknown;
};

// Handles one device message; false when the receiver is gone (the task ends).
bool handle_device_message(ListenState& st, const PlistDict& d, async::UnboundedSender<UsbmuxEvent>& tx) {
  auto ev = usbmux_parse_attach(d);
  if (!ev) return true;
  // A repeated attach replaces the stored entry and is still reported. The device is copied
  // because the event itself is moved into the channel below.
  if (auto* a = std::get_if<DeviceAttached>(&*ev)) st.devices[a->device.device_id] = a->device;
  else st.devices.erase(std::get<DeviceDetached>(*ev).device_id);
  return tx.send(UsbmuxEvent{UsbmuxEventKind::Device, std::move(*ev)});
}

std::string debug_message_type(const PlistDict& d) {
  if (const auto* t = d.get_string("MessageType")) return fmt::format("Some(\"{}\")", *t);
  return "None";
}

// One subscription attempt: connection, Listen request, first reply. On
// success, the first device message if that is what came first.
Task<TransportResult<std::optional<PlistDict>>> subscribe(TcpStream& s, const UsbmuxClient& client) {
  auto connected = co_await async::with_timeout(kUsbmuxLimit, connect_to(s, client.addr()));
  if (!connected) co_return fail(TransportError::usbmuxd("usbmuxd listen timed out"));
  if (*connected) co_return fail(TransportError::io(*connected));
  // Keep-alive matters here because the listen task later reads without a time limit; without it,
  // a peer that vanished silently could leave that read waiting.
  set_no_delay(s);
  set_keep_alive(s);
  auto packet = usbmux_encode(usbmux_listen_request(), client.take_tag());
  if (!packet) co_return fail(packet.error());
  auto written = co_await usbmux_write_packet(s, *packet);
  if (!written) co_return fail(TransportError::usbmuxd("usbmuxd Listen write timed out"));
  if (!*written) co_return fail(written->error());
  auto reply = co_await usbmux_read_packet(s);
  if (!reply) co_return fail(TransportError::usbmuxd("usbmuxd Listen ack timed out"));
  if (!*reply) co_return fail(reply->error());
  PlistDict& d = **reply;
  const auto* type = d.get_string("MessageType");
  if (type && *type == "Result") {
    auto code = d.get_integer("Number");
    // code is an optional, and an empty one compares unequal to 0, so a Result without a Number is
    // a rejection too, shown as -1.
    if (code != 0)
      co_return fail(TransportError::usbmuxd(fmt::format("usbmuxd Listen rejected with code {}", code.value_or(-1))));
    co_return std::optional<PlistDict>();
  }
  // A device message in first place also proves that the subscription works. It is handed back so
  // that the device is not lost; a Result arriving later has no attach or detach type and is
  // ignored by handle_device_message.
  if (type && (*type == "Attached" || *type == "Detached")) co_return std::optional<PlistDict>(std::move(d));
  co_return fail(TransportError::usbmuxd(fmt::format("unexpected initial usbmuxd Listen packet: {}", debug_message_type(d))));
}

}  // namespace

Task<void> usbmux_listen_task(Endpoint addr, async::Duration retry_delay, async::UnboundedSender<UsbmuxEvent> tx) {
  // One client serves all attempts, so tags go on counting across reconnections.
  UsbmuxClient client(addr);
  ListenState st;
  ListenBackoff backoff(retry_delay);
  auto ex = co_await asio::this_coro::executor;
  bool ended = false;
  while (!ended && !tx.is_closed()) {
    {
      TcpStream s(ex);
      auto sub = co_await subscribe(s, client);
      if (sub) {
        // After a working subscription, the next loss is retried with the initial delay again.
        backoff.reset();
        if (st.availability != Availability::Connected) {
          st.availability = Availability::Connected;
          ended = !tx.send(UsbmuxEvent{UsbmuxEventKind::Available, std::nullopt});
        }
        // Runs after the Available event, so a receiver learns of the service before its first
        // device.
        if (!ended && *sub) ended = !handle_device_message(st, **sub, tx);
        bool listening = !ended;
        while (listening) {
          auto packet = co_await usbmux_read_packet_unbounded(s);
          // A closed connection, a malformed header and an unreadable body all end the
          // subscription in the same way, and a new one is tried after the delay.
          if (!packet) break;  // subscription lost
          listening = handle_device_message(st, *packet, tx);
          ended = !listening;
        }
      }
      // The connection closes here, whatever happened.
    }
    if (ended) break;
    // Reset stands for the loss of all known devices at once and takes the place of Unavailable.
    // If the next attempt fails too, the map is empty and the state already Disconnected, so
    // nothing more is sent until a subscription succeeds.
    if (!st.devices.empty()) {
      st.devices.clear();
      st.availability = Availability::Disconnected;
      tx.send(UsbmuxEvent{UsbmuxEventKind::Reset, std::nullopt});
    } else if (st.availability != Availability::Disconnected) {
      st.availability = Availability::Disconnected;
      tx.send(UsbmuxEvent{UsbmuxEventKind::Unavailable, std::nullopt});
    }
    // The wait comes before the step, so a first failure waits the initial delay: 500 ms, then 1
    // s, then 2 s.
    co_await async::sleep_for(backoff.current());
    backoff.advance();
  }
}

std::pair<async::UnboundedReceiver<UsbmuxEvent>, async::TaskHandle<void>> usbmux_spawn_listen(
    const async::Executor& ex, Endpoint addr, async::Duration retry_delay) {
  // The task owns the only sender made here and the caller gets the receiver. Dropping the
  // receiver also ends the task, though only when it next sends or checks the channel.
  auto [tx, rx] = async::unbounded_channel<UsbmuxEvent>();
  auto handle = async::spawn(ex, usbmux_listen_task(std::move(addr), retry_delay, std::move(tx)));
  return {std::move(rx), std::move(handle)};
}

}  // namespace slatewing::transport
