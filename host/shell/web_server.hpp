#pragma once
// The loopback web server that serves the page to a browser window and
// carries page <-> host messages.
//
//   http://127.0.0.1:<port>/<token>/index.html      the page and its files
//   POST /<token>/bridge                            one page message (JSON body)
//   GET  /<token>/events  (WebSocket)               host -> page events; a
//        ?launch=<id> names the page window the stream's page is in
//
// Bound to 127.0.0.1 on a port the system picks. The token (from the OS
// generator, fresh per run) is the first path segment of every request, so
// the document and every file, module and socket it loads carry it. Every
// request must name this server in Host ("127.0.0.1:<port>": a name that
// resolves here by DNS rebinding is refused); an Origin, when sent, must be
// exactly this server's, and the bridge and the event stream require one.
// Anything else gets 403 and reaches nothing. Only the interface table's
// paths are served, with their MIME types and a Content-Security-Policy of
// 'self'; there is no listing and no path outside the table. A dev-preview
// instance serves its script beside them, as /<token>/dev-preview.js, so
// the page loads it as a file of its own origin under the same policy; any
// other instance answers 404 there.
//
// An event is a WebSocket text message {"event": name, "data": payload}; it
// goes to every open event stream. Events never carry script.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "host/shell/interface_files.hpp"

namespace slatewing::host {

struct WebServerOptions {
  std::span<const InterfaceFile> files;  // the paths served; their bytes when no folder is given
  std::filesystem::path folder;          // non-empty: the table's paths are read from here
  std::string token;                     // empty: a fresh one from random_token()
  // A dev-preview instance's script (none: the path is not served).
  std::optional<std::string> dev_preview_script;
  // Called on the server's thread, once per bridge request, in arrival order.
  std::function<void(std::string message)> on_message;
  // Called on the server's thread when an event stream opens (before its
  // handshake, so before its page can have sent anything after opening it)
  // and when it ends, with the value of the "launch" parameter of its
  // address (empty when there is none). Never once stop() has begun.
  std::function<void(std::string launch, bool open)> on_event_stream;
  std::size_t max_message_bytes = 4 * 1024 * 1024;
  std::size_t max_connections = 32;
};

// Where the page finds a dev-preview instance's script (the channel shim,
// ui/bridge.js, loads it by this name).
inline constexpr std::string_view kDevPreviewScriptPath = "dev-preview.js";

// What a request may reach, decided from its head alone.
enum class WebRoute : std::uint8_t { File, Bridge, Events, DevPreviewScript, Refused };
struct WebRequestHead {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // as sent: "/<token>/app.js?x"
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  bool websocket_upgrade = false;
};
struct WebVerdict {
  WebRoute route = WebRoute::Refused;
  unsigned status = 403;   // for Refused: 403, 404, 405 or 400
  std::string_view path;   // for File: the table path
};
// `dev_preview_script`: whether this server has a script to serve.
WebVerdict route_request(const WebRequestHead& head, std::string_view token, std::uint16_t port,
                         std::span<const InterfaceFile> files, bool dev_preview_script = false);

// The "launch" parameter of a request target ("/<token>/events?launch=3"):
// up to 32 letters, digits, '-' or '_'; empty when absent or otherwise.
std::string launch_parameter(std::string_view target);

// The Content-Security-Policy every file is served with.
std::string content_security_policy(std::uint16_t port);

// {"event":<name>,"data":<json>}
std::string event_message(std::string_view name, std::string_view json);

class WebServer {
 public:
  static Result<std::unique_ptr<WebServer>, std::string> start(WebServerOptions options);
  ~WebServer();  // stop()
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::uint16_t port() const noexcept;
  std::string origin() const;    // "http://127.0.0.1:<port>"
  std::string page_url() const;  // origin + "/<token>/index.html"
  const std::string& token() const noexcept;

  // Any thread. Queued to every event stream open at the time.
  void send_event(std::string_view name, std::string json);
  // Event streams open now (any thread).
  std::size_t event_streams() const noexcept;
  // Connections being served now, event streams included (any thread).
  std::size_t connections() const noexcept;
  // Closes every connection, joins the server's thread and finishes what
  // the closes ended on the calling thread, so no connection's work is left
  // behind; no on_message call runs after it begins. Not from inside
  // on_message.
  void stop();

  struct Impl;

 private:
  explicit WebServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace slatewing::host
