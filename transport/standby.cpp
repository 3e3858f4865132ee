/*
 * Connects to the control port through usbmuxd, writes the introduction, then reads frames until
 * the tablet has named itself. Stream and frame decoder travel on together in the StandbyLink, so
 * next_identity resumes where the first read stopped. Writes are bounded by a limit, while waiting
 * for an identity is not: it lasts until one arrives, framing breaks or the stream ends.
 */
#include "transport/standby.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "transport/stream_io.hpp"

#include <boost/asio/as_tuple.hpp>

#include <array>

namespace slatewing::transport {

using namespace std::chrono_literals;
using asio::as_tuple;
using async::Task;
using async::use_awaitable;

namespace {

// The tests collect warnings by this target name, so a change here hides the standby messages from
// them.
const log::Logger logger{"display_transport::dual_channel"};

enum class Ended { Disconnected };

// Takes frames (reading as needed) until an identity with a non-empty name.
Task<Result<StandbyIdentity, Ended>> read_identity(TcpStream& s, protocol::FrameReader& decoder) {
  std::vector<std::uint8_t> buf(4096);
  std::optional<StandbyIdentity> found;
  bool ended = false;
  while (!found && !ended) {
    // Decoding comes before reading because the decoder may already hold whole frames: if two
    // identities arrive in one read, the second call returns the later one without waiting on the
    // socket.
    auto frame = protocol::decode_frame(decoder);
    if (!frame) {
      logger.warn("[transport] standby wire frame error, tearing down stream: {}", frame.error().message());
      ended = true;
      continue;
    }
    if (!*frame) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
      // The peer closing the stream also arrives here as an error code, and ends the loop without
      // a warning.
      if (ec) ended = true;
      else decoder.append(std::span(buf.data(), n));
      continue;
    }
    auto message = protocol::decode_message(**frame);
    // The frame's bounds are known by now, so a payload that does not decode costs only this
    // message, unlike a framing error.
    if (!message) continue;
    const auto* id = std::get_if<protocol::Identity>(&*message);
    if (!id) continue;
    std::string name(utf8::trim(id->name));
    // A name of blanks alone, such as " \t\n ", trims to nothing and the wait goes on.
    if (name.empty()) continue;
    found = StandbyIdentity{std::move(name), id->size};
  }
  if (!found) co_return fail(Ended::Disconnected);
  co_return std::move(*found);
}

}  // namespace

// The span is not copied: the caller keeps the frame's bytes and the stream alive until the task
// finishes.
Task<TransportResult<void>> write_standby_control(TcpStream& stream, std::span<const std::uint8_t> frame,
                                                  async::Duration limit) {
  auto written = co_await write_all_within(limit, stream, asio::buffer(frame.data(), frame.size()));
  // An empty optional means the limit passed; otherwise it holds the write's error code, which
  // tests true on failure.
  if (!written) co_return fail(TransportError::io_timeout("standby control write timed out"));
  if (*written) co_return fail(TransportError::io(*written));
  co_return TransportResult<void>{};
}

Task<TransportResult<StandbyLink>> open_standby_link(const UsbmuxClient& client, std::int64_t device_id,
                                                     std::optional<std::string> workspace_json,
                                                     async::Duration write_limit) {
  auto connected = co_await usbmux_connect(client, device_id, kControlPort);
  if (!connected) co_return fail(connected.error());
  TcpStream stream = std::move(*connected);  // closed on every failure below
  auto hello = protocol::encode_message(protocol::StandbyHello{});
  if (!hello) co_return fail(TransportError::protocol(hello.error()));
  if (workspace_json) {
    protocol::WorkspaceConfigMessage ws;
    ws.json.assign(workspace_json->begin(), workspace_json->end());
    auto wsf = protocol::encode_message(ws);
    if (!wsf) co_return fail(TransportError::protocol(wsf.error()));
    // Gathered into one write, so both frames share a single limit and the hello goes first. The
    // buffers only point into hello and wsf, which must live until the write ends.
    std::array<asio::const_buffer, 2> both{asio::buffer(*hello), asio::buffer(*wsf)};
    auto written = co_await write_all_within(write_limit, stream, both);
    if (!written) co_return fail(TransportError::io_timeout("standby workspace write timed out"));
    if (*written) co_return fail(TransportError::io(*written));
  } else {
    auto w = co_await write_standby_control(stream, *hello, write_limit);
    if (!w) co_return fail(w.error());
  }
  protocol::FrameReader decoder;
  auto identity = co_await read_identity(stream, decoder);
  if (!identity) co_return fail(TransportError::disconnected());
  co_return StandbyLink{std::move(stream), std::move(decoder), std::move(*identity)};
}

// Works on the link by reference, so the link must outlive the task, and two calls must not
// overlap on one decoder.
Task<std::optional<StandbyIdentity>> next_identity(StandbyLink& link) {
  auto identity = co_await read_identity(link.stream, link.decoder);
  if (!identity) co_return std::nullopt;
  co_return std::move(*identity);
}

Task<TransportResult<void>> send_standby_notice(const UsbmuxClient& client, std::int64_t device_id) {
  auto connected = co_await usbmux_connect(client, device_id, kControlPort);
  if (!connected) co_return fail(connected.error());
  TcpStream stream = std::move(*connected);
  auto notice = protocol::encode_message(protocol::StandbyNotice{});
  if (!notice) co_return fail(TransportError::protocol(notice.error()));
  auto w = co_await write_standby_control(stream, *notice);
  // The stream is closed whether or not the write succeeded; a close error is dropped, so the
  // write alone decides the result.
  ErrorCode ec;
  stream.close(ec);
  co_return w;
}

}  // namespace slatewing::transport
