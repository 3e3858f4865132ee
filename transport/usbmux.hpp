#pragma once
// Client of the usbmuxd service (Apple's mobile device service): where it is,
// the Listen task that follows attached devices, and Connect, which turns a
// usbmuxd connection into a byte stream to a TCP port of the tablet.
//
// Packets: a 16-byte little-endian header (length including the header,
// version 1, message type 8, tag) and an XML property-list dictionary.

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "transport/error.hpp"
#include "transport/plist.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace slatewing::transport {

using Endpoint = asio::ip::tcp::endpoint;
using TcpStream = asio::ip::tcp::socket;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kControlPort = 24360;
inline constexpr std::uint16_t kVideoPort = 24361;
inline constexpr std::uint32_t kUsbmuxMaxPacket = 0x100000;
inline constexpr const char* kUsbmuxdAddressVariable = "SLATEWING_ORLEN_USBMUXD_ADDR";
inline constexpr const char* kDefaultUsbmuxdAddress = "127.0.0.1:27015";

// Where usbmuxd is, and the tag counter its requests draw from.
class UsbmuxClient {
 public:
  explicit UsbmuxClient(Endpoint addr) : addr_(std::move(addr)) {}
  UsbmuxClient(const UsbmuxClient& o) : addr_(o.addr_), next_tag_(o.next_tag_.load()) {}

  const Endpoint& addr() const noexcept { return addr_; }
  // The current tag; the counter moves on (wrapping). Safe across tasks.
  std::uint32_t take_tag() const noexcept { return next_tag_.fetch_add(1); }
  std::uint32_t peek_tag() const noexcept { return next_tag_.load(); }

 private:
  Endpoint addr_;
  mutable std::atomic<std::uint32_t> next_tag_{1};
};

// Numeric "a.b.c.d:port" or "[v6]:port"; no name lookup.
Result<Endpoint, std::string> parse_socket_address(std::string_view text);

// From SLATEWING_ORLEN_USBMUXD_ADDR (used unchanged when set and valid
// Unicode, even empty), else "127.0.0.1:27015". Only a loopback address
// (127.0.0.0/8, ::1) is accepted; any other is an error naming the reason.
TransportResult<UsbmuxClient> usbmuxd_address();
// The same with the variable's value given (nullopt: unset or not Unicode).
TransportResult<UsbmuxClient> usbmuxd_address_from(const std::optional<std::string>& value);

struct UsbmuxDevice {
  std::int64_t device_id = 0;
  std::string serial_number;
  std::string connection_type;  // always "USB"
  friend bool operator==(const UsbmuxDevice&, const UsbmuxDevice&) = default;
};

struct DeviceAttached {
  UsbmuxDevice device;
  friend bool operator==(const DeviceAttached&, const DeviceAttached&) = default;
};
struct DeviceDetached {
  std::int64_t device_id = 0;
  friend bool operator==(const DeviceDetached&, const DeviceDetached&) = default;
};
using DeviceEvent = std::variant<DeviceAttached, DeviceDetached>;

enum class UsbmuxEventKind : std::uint8_t { Available, Device, Unavailable, Reset };

// What the Listen task reports; `device` is set for kind Device only.
struct UsbmuxEvent {
  UsbmuxEventKind kind = UsbmuxEventKind::Available;
  std::optional<DeviceEvent> device;
  friend bool operator==(const UsbmuxEvent&, const UsbmuxEvent&) = default;
};

struct UsbmuxHeader {
  std::uint32_t length = 0;
  std::uint32_t version = 0;
  std::uint32_t message_type = 0;
  std::uint32_t tag = 0;
};

PlistDict usbmux_listen_request();
// "PortNumber" carries the port with its two bytes swapped.
PlistDict usbmux_connect_request(std::int64_t device_id, std::uint16_t port);

TransportResult<Bytes> usbmux_encode(const PlistDict& dict, std::uint32_t tag);
TransportResult<UsbmuxHeader> usbmux_parse_header(std::span<const std::uint8_t> header);
TransportResult<PlistDict> usbmux_parse_body(std::span<const std::uint8_t> body);
std::optional<DeviceEvent> usbmux_parse_attach(const PlistDict& dict);

// Writes a whole packet within 2 s: success, an error, or nullopt (timed out).
async::Task<std::optional<TransportResult<void>>> usbmux_write_packet(TcpStream& s, std::span<const std::uint8_t> packet);
// Reads one packet (header and body together) within 2 s: the body's
// dictionary, an error, or nullopt (timed out).
async::Task<std::optional<TransportResult<PlistDict>>> usbmux_read_packet(TcpStream& s);
// The same without a time limit.
async::Task<TransportResult<PlistDict>> usbmux_read_packet_unbounded(TcpStream& s);

// Connects through usbmuxd to `port` (host order) of device `device_id`.
// On success the stream carries the tablet app's bytes only; it has no-delay
// and keep-alive (10 s idle, 2 s interval) turned on.
async::Task<TransportResult<TcpStream>> usbmux_connect(const UsbmuxClient& client, std::int64_t device_id,
                                                       std::uint16_t port);

// The back-off of the Listen task: the given delay (at least 10 ms) first,
// doubling up to 15 s (or the delay itself when that is longer).
class ListenBackoff {
 public:
  explicit ListenBackoff(async::Duration retry_delay);
  async::Duration initial() const noexcept { return initial_; }
  async::Duration maximum() const noexcept { return maximum_; }
  async::Duration current() const noexcept { return current_; }
  void advance() noexcept;
  void reset() noexcept { current_ = initial_; }

 private:
  async::Duration initial_, maximum_, current_;
};

async::Task<void> usbmux_listen_task(Endpoint addr, async::Duration retry_delay,
                                     async::UnboundedSender<UsbmuxEvent> events);

// Starts usbmux_listen_task on `ex`'s runtime; abort the handle to end it.
std::pair<async::UnboundedReceiver<UsbmuxEvent>, async::TaskHandle<void>> usbmux_spawn_listen(
    const async::Executor& ex, Endpoint addr, async::Duration retry_delay);

}  // namespace slatewing::transport
