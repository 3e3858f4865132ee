/*
 * Builds the transport's error values and turns them into text. Each factory starts from a default
 * TransportError, whose kind is Disconnected, then sets the kind and the fields that go with it.
 * message(), debug() and source() pick their output by that kind alone, so a new kind needs a case
 * in both switches as well as a factory.
 */
#include "transport/error.hpp"

#include "base/utf8.hpp"

namespace slatewing::transport {

using utf8::quoted;

// Keeps the code beside its text, so is_timeout() can test the code while messages print the text.
IoError IoError::from(const ErrorCode& ec) { return IoError{ec, ec.message()}; }

// The caller's text travels under the standard timed_out code, which is what makes is_timeout()
// true for a time limit.
IoError IoError::timed_out(std::string text) {
  return IoError{std::make_error_code(std::errc::timed_out), std::move(text)};
}

std::string IoError::debug() const {
  // is_timeout() alone cannot tell a time limit from a timeout that the system reported. Text
  // equal to the standard message takes the Os form below, and any other text is printed as
  // TimedOut.
  if (is_timeout() && detail != std::make_error_code(std::errc::timed_out).message())
    return fmt::format("TimedOut({})", quoted(detail));
  return fmt::format("Os {{ code: {}, message: {} }}", code.value(), quoted(detail));
}

TransportError TransportError::io(IoError e) {
  TransportError t;
  t.kind_ = TransportErrorKind::Io;
  t.io_ = std::move(e);
  return t;
}

TransportError TransportError::protocol(protocol::WireError e) {
  TransportError t;
  t.kind_ = TransportErrorKind::Protocol;
  t.wire_ = std::move(e);
  return t;
}

TransportError TransportError::disconnected() { return TransportError{}; }

TransportError TransportError::usbmuxd(std::string text) {
  TransportError t;
  t.kind_ = TransportErrorKind::UsbmuxdError;
  t.detail_ = std::move(text);
  return t;
}

// The callers pass 0 for whichever of port and device does not apply, so check kind() before
// trusting port() or device_id().
TransportError TransportError::connect_code(TransportErrorKind kind, std::uint16_t port, std::int64_t device_id,
                                            std::int64_t code) {
  TransportError t;
  t.kind_ = kind;
  t.port_ = port;
  t.device_id_ = device_id;
  t.code_ = code;
  return t;
}

TransportError TransportError::connect_refused(std::uint16_t port, std::int64_t code) {
  return connect_code(TransportErrorKind::UsbmuxdConnectRefused, port, 0, code);
}

TransportError TransportError::device_not_found(std::int64_t device_id, std::int64_t code) {
  return connect_code(TransportErrorKind::UsbmuxdDeviceNotFound, 0, device_id, code);
}

TransportError TransportError::connect_failed(std::uint16_t port, std::int64_t code) {
  return connect_code(TransportErrorKind::UsbmuxdConnectFailed, port, 0, code);
}

std::string TransportError::message() const {
  switch (kind_) {
    case TransportErrorKind::Io: return fmt::format("I/O error: {}", io_.detail);
    case TransportErrorKind::Protocol: return fmt::format("protocol error: {}", wire_.message());
    case TransportErrorKind::Disconnected: return "transport disconnected";
    case TransportErrorKind::UsbmuxdError: return fmt::format("usbmuxd error: {}", detail_);
    case TransportErrorKind::UsbmuxdConnectRefused:
      return fmt::format(
          "iPad port {} refused connection (usbmuxd code {}) \u2014 open Slatewing Orlen on iPad",
          port_, code_);
    case TransportErrorKind::UsbmuxdDeviceNotFound:
      return fmt::format(
          "USB device #{} disappeared during connect (usbmuxd code {}) \u2014 check USB-C cable",
          device_id_, code_);
    case TransportErrorKind::UsbmuxdConnectFailed:
      return fmt::format("usbmuxd connect to port {} failed (code {})", port_, code_);
  }
  // Reached only if kind_ holds a value outside the enumeration. With no default label, compilers
  // can warn when a new kind lacks a case.
  return "transport error";
}

std::string TransportError::debug() const {
  switch (kind_) {
    case TransportErrorKind::Io: return fmt::format("Io({})", io_.debug());
    case TransportErrorKind::Protocol: return fmt::format("Protocol({})", wire_.debug());
    case TransportErrorKind::Disconnected: return "Disconnected";
    case TransportErrorKind::UsbmuxdError: return fmt::format("UsbmuxdError({})", quoted(detail_));
    case TransportErrorKind::UsbmuxdConnectRefused:
      return fmt::format("UsbmuxdConnectRefused {{ port: {}, code: {} }}", port_, code_);
    case TransportErrorKind::UsbmuxdDeviceNotFound:
      return fmt::format("UsbmuxdDeviceNotFound {{ device_id: {}, code: {} }}", device_id_, code_);
    case TransportErrorKind::UsbmuxdConnectFailed:
      return fmt::format("UsbmuxdConnectFailed {{ port: {}, code: {} }}", port_, code_);
  }
  return "TransportError";
}

// Gives the inner text without the prefix of message(): for "I/O error: broken pipe" it is "broken
// pipe".
std::optional<std::string> TransportError::source() const {
  if (kind_ == TransportErrorKind::Io) return io_.detail;
  if (kind_ == TransportErrorKind::Protocol) return wire_.message();
  return std::nullopt;
}

}  // namespace slatewing::transport
