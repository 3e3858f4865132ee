#include "host/shell/web_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "base/asio.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "host/shell/random_token.hpp"

namespace slatewing::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::window");
  return l;
}

std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
std::string origin_of(std::uint16_t port) { return "http://" + host_of(port); }

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

WebVerdict route_request(const WebRequestHead& head, std::string_view token, std::uint16_t port,
                         std::span<const InterfaceFile> files, bool dev_preview_script) {
  const WebVerdict forbidden{WebRoute::Refused, 403, {}};
  if (!head.host || *head.host != host_of(port)) return forbidden;
  if (head.origin && *head.origin != origin_of(port)) return forbidden;
  std::string_view path = head.target.substr(0, head.target.find('?'));
  if (!path.starts_with('/')) return forbidden;
  path.remove_prefix(1);
  auto slash = path.find('/');
  if (slash == std::string_view::npos || token.empty() || !secret_equal(path.substr(0, slash), token))
    return forbidden;
  std::string_view name = path.substr(slash + 1);
  if (name == "bridge") {
    if (!head.origin) return forbidden;
    if (head.method != "POST") return {WebRoute::Refused, 405, {}};
    return {WebRoute::Bridge, 200, {}};
  }
  if (name == "events") {
    if (!head.origin) return forbidden;
    if (head.method != "GET" || !head.websocket_upgrade) return {WebRoute::Refused, 400, {}};
    return {WebRoute::Events, 101, {}};
  }
  if (head.method != "GET" && head.method != "HEAD") return {WebRoute::Refused, 405, {}};
  if (name == kDevPreviewScriptPath) {
    if (!dev_preview_script) return {WebRoute::Refused, 404, {}};
    return {WebRoute::DevPreviewScript, 200, kDevPreviewScriptPath};
  }
  const InterfaceFile* f = find_interface_file(files, name);
  if (!f) return {WebRoute::Refused, 404, {}};
  return {WebRoute::File, 200, f->path};
}

std::string launch_parameter(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view param = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (!param.starts_with("launch=")) continue;
    const std::string_view value = param.substr(7);
    const bool plain = value.size() <= 32 && std::all_of(value.begin(), value.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
    return plain ? std::string(value) : std::string();
  }
  return {};
}

std::string content_security_policy(std::uint16_t port) {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
         "connect-src 'self' ws://" +
         host_of(port) + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string event_message(std::string_view name, std::string_view json) {
  std::string out = "{\"event\":";
  json::Writer w;
  w.string(name);
  out += w.view();
  out += ",\"data\":";
  out += json.empty() ? std::string_view("{}") : json;
  out += '}';
  return out;
}

// ---- the server ------------------------------------------------------------

namespace {

using WsStream = websocket::stream<beast::tcp_stream>;

// One open event stream. Lives on the server's thread only.
struct EventStream : std::enable_shared_from_this<EventStream> {
  explicit EventStream(beast::tcp_stream s) : ws(std::move(s)) {}
  WsStream ws;
  std::deque<std::shared_ptr<const std::string>> queue;
  bool writing = false;
  bool closed = false;
  bool accepted = false;  // events wait in the queue until the handshake is done

  void send(std::shared_ptr<const std::string> m) {
    if (closed) return;
    // A page that reads nothing for this long is gone; drop it rather than grow.
    if (queue.size() >= 4096) {
      close();
      return;
    }
    queue.push_back(std::move(m));
    if (accepted && !writing) write_next();
  }
  void write_next() {
    writing = true;
    // The message in flight is the handler's own: close() empties the queue
    // while a write may still be out, and its bytes must outlive the write.
    auto m = std::move(queue.front());
    queue.pop_front();
    ws.text(true);
    const auto buf = asio::buffer(*m);
    ws.async_write(buf, [self = shared_from_this(), m = std::move(m)](beast::error_code ec, std::size_t) {
      self->writing = false;
      if (ec) {
        self->close();
        return;
      }
      if (!self->closed && !self->queue.empty()) self->write_next();
    });
  }
  void close() {
    if (closed) return;
    closed = true;
    queue.clear();
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }
};

}  // namespace

struct WebServer::Impl {
  WebServerOptions opt;
  std::uint16_t port = 0;
  std::string token;
  // What the coroutine frames count down sits above the context, so that a
  // frame the context still destroys at the end finds it alive.
  std::atomic<std::size_t> stream_count{0};
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopped{false};
  std::set<beast::tcp_stream*> serving;  // connections not (yet) event streams, for stop() to close
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::set<std::shared_ptr<EventStream>> streams;
  std::thread thread;

  // The streams' sockets belong to the context: they go before it does.
  ~Impl() { streams.clear(); }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> run_events(std::shared_ptr<EventStream> stream);
  http::response<http::string_body> file_response(const http::request<http::string_body>& req, std::string_view path);
  http::response<http::string_body> content_response(const http::request<http::string_body>& req,
                                                     std::string_view path, std::string bytes);
  std::optional<std::string> file_bytes(std::string_view path) const;
  void stream_changed(const std::string& launch, bool is_open) {
    if (!stopped && opt.on_event_stream) opt.on_event_stream(launch, is_open);
  }
};

std::optional<std::string> WebServer::Impl::file_bytes(std::string_view path) const {
  if (opt.folder.empty()) {
    const InterfaceFile* f = find_interface_file(opt.files, path);
    if (!f) return std::nullopt;
    return std::string(f->bytes);
  }
  std::ifstream in(opt.folder / std::filesystem::path(std::string(path)).make_preferred(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

namespace {
template <class Body>
void common_headers(http::response<Body>& res) {
  res.set(http::field::cache_control, "no-store");
  res.set(http::field::server, "SlatewingOrlen");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
}

http::response<http::string_body> status_response(unsigned status, unsigned version) {
  http::response<http::string_body> res{static_cast<http::status>(status), version};
  common_headers(res);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}
}  // namespace

http::response<http::string_body> WebServer::Impl::file_response(const http::request<http::string_body>& req,
                                                                 std::string_view path) {
  auto bytes = file_bytes(path);
  if (!bytes) return status_response(404, req.version());
  return content_response(req, path, std::move(*bytes));
}

http::response<http::string_body> WebServer::Impl::content_response(const http::request<http::string_body>& req,
                                                                    std::string_view path, std::string bytes) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  common_headers(res);
  res.set(http::field::content_type, interface_mime_type(path));
  res.set("Content-Security-Policy", content_security_policy(port));
  res.keep_alive(req.keep_alive());
  if (req.method() == http::verb::head) {
    res.content_length(bytes.size());
  } else {
    res.body() = std::move(bytes);
    res.prepare_payload();
  }
  return res;
}

asio::awaitable<void> WebServer::Impl::accept_loop() {
  while (!stopped) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
      continue;
    }
    if (connections.load() >= opt.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> WebServer::Impl::serve(tcp::socket socket) {
  ++connections;
  struct Count {
    std::atomic<std::size_t>& n;
    ~Count() { --n; }
  } count{connections};
  beast::tcp_stream stream(std::move(socket));
  struct Listed {
    std::set<beast::tcp_stream*>& set;
    beast::tcp_stream* stream;
    ~Listed() { set.erase(stream); }
  } listed{serving, &stream};
  serving.insert(&stream);
  beast::flat_buffer buffer;
  bool open = true;
  while (open && !stopped) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(opt.max_message_bytes);
    stream.expires_after(std::chrono::seconds(60));
    auto [rec, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
    (void)read;
    if (rec == http::error::body_limit) {
      auto res = status_response(413, 11);
      auto [wec, n] = co_await http::async_write(stream, res, use_tuple);
      (void)wec;
      (void)n;
      // The rest of the body is never read: reset the connection rather
      // than leave the sender blocked on a peer that stopped reading.
      beast::error_code ignored;
      stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      stream.socket().close(ignored);
      co_return;
    }
    if (rec) break;
    http::request<http::string_body> req = parser.release();

    WebRequestHead head;
    std::string method(req.method_string());
    head.method = method;
    head.target = req.target();
    if (auto it = req.find(http::field::host); it != req.end()) head.host = it->value();
    if (auto it = req.find(http::field::origin); it != req.end()) head.origin = it->value();
    head.websocket_upgrade = websocket::is_upgrade(req);
    WebVerdict v = route_request(head, token, port, opt.files, opt.dev_preview_script.has_value());

    if (v.route == WebRoute::Events) {
      stream.expires_never();
      serving.erase(&stream);  // stop() closes it as an event stream from here on
      auto es = std::make_shared<EventStream>(std::move(stream));
      const std::string launch = launch_parameter(head.target);
      es->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      es->ws.read_message_max(64 * 1024);
      // Registered before the handshake: an event sent in answer to the
      // page's first message, which may come as soon as the page sees the
      // socket open, is queued rather than lost.
      streams.insert(es);
      stream_count = streams.size();
      stream_changed(launch, true);
      auto [aec] = co_await es->ws.async_accept(req, use_tuple);
      if (!aec && !stopped) {
        es->accepted = true;
        if (!es->queue.empty() && !es->writing) es->write_next();
        co_await run_events(es);
      }
      es->close();
      streams.erase(es);
      stream_count = streams.size();
      stream_changed(launch, false);
      co_return;
    }

    http::response<http::string_body> res;
    if (v.route == WebRoute::Bridge) {
      if (opt.on_message && !stopped) opt.on_message(std::move(req.body()));
      res = http::response<http::string_body>{http::status::no_content, req.version()};
      common_headers(res);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
    } else if (v.route == WebRoute::File) {
      res = file_response(req, v.path);
    } else if (v.route == WebRoute::DevPreviewScript) {
      res = content_response(req, v.path, *opt.dev_preview_script);
    } else {
      logger().debug("[window] page server refused a {} request with {}", method, v.status);
      res = status_response(v.status, req.version());
    }
    open = res.keep_alive();
    auto [wec, written] = co_await http::async_write(stream, res, use_tuple);
    (void)written;
    if (wec) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> WebServer::Impl::run_events(std::shared_ptr<EventStream> es) {
  beast::flat_buffer discard;
  while (!stopped && !es->closed) {
    // The page sends nothing here; reading keeps pings and the close handshake going.
    auto [ec, n] = co_await es->ws.async_read(discard, use_tuple);
    (void)n;
    if (ec) break;
    discard.clear();
  }
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<WebServer>, std::string> WebServer::start(WebServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  if (impl->opt.token.empty()) {
    auto t = random_token();
    if (!t) return fail(t.error());
    impl->token = std::move(*t);
  } else {
    impl->token = impl->opt.token;
  }
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("loopback server on 127.0.0.1 failed: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  asio::co_spawn(raw->ioc, raw->accept_loop(), asio::detached);
  raw->thread = std::thread([raw] {
    async::set_current_thread_name("slatewing-web");
    for (;;) {
      try {
        raw->ioc.run();
        break;
      } catch (const std::exception& e) {
        logger().error("[window] page server: {}", e.what());
      }
    }
  });
  return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

WebServer::~WebServer() { stop(); }

void WebServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    for (const auto& s : impl->streams) s->close();
    for (auto* s : impl->serving) s->socket().close(ec);
  });
  // Give the posted close a moment to run, then end the loop whatever is pending.
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->ioc.stop(); });
  if (impl_->thread.joinable()) impl_->thread.join();
  // What the closes ended (aborted reads, writes and accepts) finishes here,
  // while everything it touches still exists. Bounded, in case a peer's
  // operation outlives its closed socket.
  impl_->ioc.restart();
  try {
    impl_->ioc.run_for(std::chrono::seconds(2));
  } catch (const std::exception& e) {
    logger().error("[window] page server: {}", e.what());
  }
  impl_->stream_count = 0;
}

std::uint16_t WebServer::port() const noexcept { return impl_->port; }
std::string WebServer::origin() const { return origin_of(impl_->port); }
std::string WebServer::page_url() const { return origin() + "/" + impl_->token + "/index.html"; }
const std::string& WebServer::token() const noexcept { return impl_->token; }
std::size_t WebServer::event_streams() const noexcept { return impl_->stream_count.load(); }
std::size_t WebServer::connections() const noexcept { return impl_->connections.load(); }

void WebServer::send_event(std::string_view name, std::string json) {
  if (impl_->stopped) return;
  auto msg = std::make_shared<const std::string>(event_message(name, json));
  asio::post(impl_->ioc, [impl = impl_.get(), msg] {
    for (const auto& s : impl->streams) s->send(msg);
  });
}

}  // namespace slatewing::host
