#pragma once
// The failure vocabulary of the device transport. Every fallible operation of
// the usbmuxd client, the dual channel and the standby link returns it.

#include "base/asio.hpp"
#include "base/result.hpp"
#include "protocol/wire.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace slatewing::transport {

// An operating-system I/O error, or one the channel layer makes for a time
// limit (kind timed_out, with its own text).
struct IoError {
  std::error_code code;
  std::string detail;  // the platform's text, or the time limit's own
  const std::string& message() const noexcept { return detail; }

  static IoError from(const ErrorCode& ec);
  static IoError timed_out(std::string text);
  bool is_timeout() const { return code == std::errc::timed_out; }
  // Debug form: Os { code: 104, message: "Connection reset by peer" } /
  // TimedOut("control write timed out").
  std::string debug() const;
};

enum class TransportErrorKind : std::uint8_t {
  Io,
  Protocol,
  Disconnected,
  UsbmuxdError,
  UsbmuxdConnectRefused,
  UsbmuxdDeviceNotFound,
  UsbmuxdConnectFailed,
};

class TransportError {
 public:
  static TransportError io(IoError e);
  static TransportError io(const ErrorCode& ec) { return io(IoError::from(ec)); }
  static TransportError io_timeout(std::string text) { return io(IoError::timed_out(std::move(text))); }
  static TransportError protocol(protocol::WireError e);
  static TransportError disconnected();
  static TransportError usbmuxd(std::string text);
  static TransportError connect_refused(std::uint16_t port, std::int64_t code);
  static TransportError device_not_found(std::int64_t device_id, std::int64_t code);
  static TransportError connect_failed(std::uint16_t port, std::int64_t code);

  TransportErrorKind kind() const noexcept { return kind_; }
  const IoError* io_error() const noexcept { return kind_ == TransportErrorKind::Io ? &io_ : nullptr; }
  const protocol::WireError* wire_error() const noexcept {
    return kind_ == TransportErrorKind::Protocol ? &wire_ : nullptr;
  }
  // The text of UsbmuxdError.
  const std::string& detail() const noexcept { return detail_; }
  std::uint16_t port() const noexcept { return port_; }
  std::int64_t device_id() const noexcept { return device_id_; }
  std::int64_t code() const noexcept { return code_; }

  // "I/O error: ...", "transport disconnected", "usbmuxd error: ..." and so on.
  std::string message() const;
  // UsbmuxdError("usbmuxd connect timed out"), UsbmuxdConnectRefused { port: 24360, code: 3 }
  std::string debug() const;
  // The wrapped error's text (Io and Protocol), the next link of a cause chain.
  std::optional<std::string> source() const;

 private:
  TransportError() = default;
  // The three usbmuxd Connect refusals: a kind, the port or device asked for, and usbmuxd's code.
  static TransportError connect_code(TransportErrorKind kind, std::uint16_t port, std::int64_t device_id,
                                     std::int64_t code);

  TransportErrorKind kind_ = TransportErrorKind::Disconnected;
  IoError io_;
  protocol::WireError wire_;
  std::string detail_;
  std::uint16_t port_ = 0;
  std::int64_t device_id_ = 0;
  std::int64_t code_ = 0;
};

template <class T>
using TransportResult = Result<T, TransportError>;

}  // namespace slatewing::transport

template <>
struct fmt::formatter<slatewing::transport::TransportError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const slatewing::transport::TransportError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
