/*
 * Fills a buffer from getrandom and returns it as hex, or the system's error text on failure.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/shell/random_token.hpp"

namespace slatewing::host {
namespace detail {
std::string to_hex(const unsigned char* data, std::size_t n);
}

Result<std::string, std::string> random_token(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    // A call may return fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // at got.
    ssize_t n = ::getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return detail::to_hex(buf.data(), bytes);
}

}  // namespace slatewing::host
