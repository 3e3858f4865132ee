#pragma once
// The program's one Asio: Boost.Asio, header-only, from Debian's Boost (the
// shell's HTTP server needs Boost's, and two Asios cannot share sockets or an
// event loop). Inside the project's namespaces `asio::` names it and
// `ErrorCode` is its error code, which converts to std::error_code.

#include <boost/system/error_code.hpp>

namespace boost::asio {}

namespace slatewing {
namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
}  // namespace slatewing
