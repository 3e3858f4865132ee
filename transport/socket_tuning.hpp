#pragma once
// Socket options for the tablet streams and usbmuxd connections. Every
// failure is ignored: the stream is used without that option.

#include "base/asio.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace slatewing::transport {

void set_no_delay(asio::ip::tcp::socket& s) noexcept;
void set_buffer_sizes(asio::ip::tcp::socket& s, int send_bytes, int receive_bytes) noexcept;
// SO_KEEPALIVE, then idle time and probe interval (SIO_KEEPALIVE_VALS on
// Windows, TCP_KEEPIDLE/TCP_KEEPINTVL elsewhere).
void set_keep_alive(asio::ip::tcp::socket& s, std::chrono::milliseconds idle = std::chrono::seconds(10),
                    std::chrono::milliseconds interval = std::chrono::seconds(2)) noexcept;
// Blocks until `s` can take more bytes, or at most `limit`: false when the
// limit passed first. A socket in error counts as ready (the next write
// reports the error).
bool wait_writable(asio::ip::tcp::socket& s, std::chrono::milliseconds limit) noexcept;

}  // namespace slatewing::transport
