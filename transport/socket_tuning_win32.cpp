/*
 * Sets both keep-alive times with one WSAIoctl call and waits for write room with select.
 */
#include "transport/socket_tuning.hpp"

#include <winsock2.h>
#include <mstcpip.h>

namespace slatewing::transport {

void set_keep_alive(asio::ip::tcp::socket& s, std::chrono::milliseconds idle,
                    std::chrono::milliseconds interval) noexcept {
  ErrorCode ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  tcp_keepalive vals{};
  vals.onoff = 1;
  // These fields are in milliseconds, so the counts go in without rounding to seconds.
  vals.keepalivetime = static_cast<ULONG>(idle.count());
  vals.keepaliveinterval = static_cast<ULONG>(interval.count());
  DWORD returned = 0;
  (void)WSAIoctl(s.native_handle(), SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned,
                 nullptr, nullptr);
}

bool wait_writable(asio::ip::tcp::socket& s, std::chrono::milliseconds limit) noexcept {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.native_handle(), &writable);
  FD_SET(s.native_handle(), &failed);
  // Whole seconds, then the remainder in microseconds: 1500 ms becomes 1 and 500000.
  timeval tv{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
  // Winsock ignores the first argument. Only a timeout returns 0; SOCKET_ERROR is -1 and so counts
  // as ready.
  return ::select(0, nullptr, &writable, &failed, &tv) != 0;
}

}  // namespace slatewing::transport
