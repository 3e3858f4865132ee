#pragma once
// A small blocking HTTP and WebSocket client on Boost.Beast for the page
// server's tests: requests go out with exactly the headers given.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <map>
#include <optional>
#include <string>

#include "base/asio.hpp"

namespace slatewing::host::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

inline Reply request(std::uint16_t port, http::verb method, const std::string& target,
                     const std::map<std::string, std::string>& headers, const std::string& body = {}) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  http::request<http::string_body> req{method, target, 11};
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  beast::error_code ec;
  http::write(stream, req, ec);  // a server that refuses early may close while this writes
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res, ec);
  Reply r;
  if (ec) return r;
  r.status = res.result_int();
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  r.body = res.body();
  return r;
}

// A WebSocket to the server's event stream; nullopt when the handshake is refused.
class EventClient {
 public:
  // receive_buffer: a small window, so a client that reads nothing backs the server up soon.
  bool connect(std::uint16_t port, const std::string& target, const std::string& host, const std::string& origin,
               std::optional<int> receive_buffer = std::nullopt) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(asio::ip::tcp::v4());
    if (receive_buffer) socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws_.handshake(host, target, ec);
    return !ec;
  }
  std::string read() {
    beast::flat_buffer buf;
    ws_.read(buf);
    return beast::buffers_to_string(buf.data());
  }
 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
};

}  // namespace slatewing::host::testing
