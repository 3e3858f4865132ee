/*
 * Applies the socket options that Asio offers portably; passing an error code selects the
 * overloads that do not throw, as these noexcept functions need.
 */
#include "transport/socket_tuning.hpp"

namespace slatewing::transport {

void set_no_delay(asio::ip::tcp::socket& s) noexcept {
  ErrorCode ec;
  s.set_option(asio::ip::tcp::no_delay(true), ec);
}

void set_buffer_sizes(asio::ip::tcp::socket& s, int send_bytes, int receive_bytes) noexcept {
  ErrorCode ec;
  s.set_option(asio::socket_base::send_buffer_size(send_bytes), ec);
  s.set_option(asio::socket_base::receive_buffer_size(receive_bytes), ec);
}

}  // namespace slatewing::transport
