/*
 * Turns on keep-alive probing and waits for write room through setsockopt and poll on the socket's
 * native handle.
 */
#include "transport/socket_tuning.hpp"

#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace slatewing::transport {

void set_keep_alive(asio::ip::tcp::socket& s, std::chrono::milliseconds idle,
                    std::chrono::milliseconds interval) noexcept {
  ErrorCode ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  // Both options take whole seconds, and the floor of 1 keeps short times from becoming 0: 2500 ms
  // gives 2, 500 ms gives 1.
  int idle_s = static_cast<int>(std::max<long long>(1, idle.count() / 1000));
  int interval_s = static_cast<int>(std::max<long long>(1, interval.count() / 1000));
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
}

bool wait_writable(asio::ip::tcp::socket& s, std::chrono::milliseconds limit) noexcept {
  pollfd p{s.native_handle(), POLLOUT, 0};
  // poll returns 0 only on a timeout, so -1 and error events count as ready too.
  return ::poll(&p, 1, static_cast<int>(limit.count())) != 0;
}

}  // namespace slatewing::transport
