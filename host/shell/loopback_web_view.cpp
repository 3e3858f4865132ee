#include "host/shell/loopback_web_view.hpp"

#include <atomic>
#include <deque>

#include "base/log.hpp"
#include "host/bridge/dispatch.hpp"
#include "host/bridge/page_value.hpp"
#include "host/shell/web_server.hpp"

namespace slatewing::host {

namespace {

const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::window");
  return l;
}

class LoopbackWebView final : public WebView {
 public:
  LoopbackWebView(WebViewEvents& events, UiThread& ui, WebViewOptions options)
      : events_(events),
        ui_(ui),
        options_(std::move(options)),
        alive_(std::make_shared<std::atomic<bool>>(true)),
        visible_(options_.visible) {}
  ~LoopbackWebView() override { close(); }

  Status<std::string> start(std::span<const InterfaceFile> files, const PageWindowFactory& windows) {
    WebServerOptions so;
    so.files = files;
    so.folder = options_.interface_folder;
    so.dev_preview_script = options_.dev_preview_script;
    so.on_message = [this, alive = alive_, ui = &ui_](std::string message) {
      ui->post([this, alive, message = std::move(message)] {
        if (alive->load()) on_message(message);
      });
    };
    auto server = WebServer::start(std::move(so));
    if (!server) return fail(server.error());
    server_ = std::move(*server);
    if (windows) {
      window_ = windows(options_, [alive = alive_, events = &events_, ui = &ui_](bool crashed) {
        ui->post([alive, events, crashed] {
          if (!alive->load()) return;
          if (crashed)
            events->on_process_failed(WebViewFailure::BrowserProcessExited);
          else
            events->on_page_window_closed();
        });
      });
      if (window_) {
        window_->watch([alive = alive_, events = &events_](PageWindowChange change) {
          if (alive->load()) events->on_page_window_changed(change);
        });
      }
    }
    logger().info("[window] settings page served at {}", server_->origin());
    return {};
  }

  Status<std::string> navigate() override {
    if (!server_) return fail(std::string("the page server is closed"));
    if (window_ && window_->is_open()) {
      reload();
      return {};
    }
    // A start in the tray opens the window only when the view is shown.
    if (!visible_) return {};
    return open_window();
  }

  bool has_own_frame() const override { return true; }

  std::string page_url() const override { return server_ ? server_->page_url() : std::string(); }

  void post_to_page(const PageEvent& event) override {
    if (!server_) return;
    if (loading_ || server_->event_streams() == 0) {
      // Held for the page that is on its way, as a web view queues scripts
      // for the document it is loading.
      loading_ = true;
      if (held_.size() == kMaxHeldEvents) held_.pop_front();
      held_.push_back(event);
      return;
    }
    send(event);
  }

  std::optional<WebViewRect> window_rect() const override { return window_ ? window_->rect() : std::nullopt; }
  bool window_minimized() const override { return window_ && window_->minimized(); }
  bool window_maximized() const override { return window_ && window_->maximized(); }
  unsigned window_dpi() const override { return window_ ? window_->dpi() : 96; }

  void set_visible(bool visible) override {
    visible_ = visible;
    if (!server_) return;
    if (visible && !page_present()) {
      (void)open_window();
      return;
    }
    if (window_) window_->set_visible(visible);
  }

  void bring_to_front() override {
    visible_ = true;
    if (!server_) return;
    if (!page_present()) {
      (void)open_window();
      return;
    }
    if (window_) window_->bring_to_front();
  }

  void set_bounds(const WebViewRect& bounds) override {
    options_.bounds = bounds;
    if (window_) window_->set_bounds(bounds);
  }

  void set_background_color(std::uint32_t colorref) override { options_.background_color = colorref; }

  void reload() override {
    if (!server_) return;
    send(PageEvent{std::string(kReloadPageEvent), PageValue::object()});
    loading_ = true;
  }

  void close() override {
    alive_->store(false);
    if (window_) {
      window_->close();
      window_.reset();
    }
    if (server_) {
      server_->stop();
      server_.reset();
    }
  }

 private:
  // How many events a page that never comes may pile up.
  static constexpr std::size_t kMaxHeldEvents = 256;

  void send(const PageEvent& event) { server_->send_event(event.name, write_page_value(event.payload)); }

  // The held events go first, so the page sees them in the order they were
  // made and the answer to its ready is the newest.
  void on_message(const std::string& message) {
    if (auto m = parse_page_message(message); m && m->action == "ready" && server_) {
      loading_ = false;
      auto held = std::exchange(held_, {});
      for (const auto& e : held) send(e);
    }
    events_.on_page_message(message);
  }

  // A page is there when our window is open, or (no window of ours) when a
  // page holds an event stream.
  bool page_present() const {
    if (window_) return window_->is_open() || server_->event_streams() > 0;
    return server_->event_streams() > 0;
  }

  Status<std::string> open_window() {
    if (!window_) return {};
    loading_ = true;
    auto r = window_->open(server_->page_url(), options_.bounds);
    if (!r) logger().warn("[window] could not open the settings page window: {}", r.error());
    return r;
  }

  WebViewEvents& events_;
  UiThread& ui_;
  WebViewOptions options_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<PageWindow> window_;
  bool visible_ = true;
  bool loading_ = true;
  std::deque<PageEvent> held_;
};

}  // namespace

LoopbackWebViewBackend::LoopbackWebViewBackend(std::span<const InterfaceFile> files, PageWindowFactory windows)
    : files_(files), windows_(std::move(windows)) {}

Result<std::unique_ptr<WebView>, std::string> LoopbackWebViewBackend::create(const WebViewOptions& options,
                                                                             WebViewEvents& events, UiThread& ui) {
  auto view = std::make_unique<LoopbackWebView>(events, ui, options);
  if (auto r = view->start(files_, windows_); !r) return fail(r.error());
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace slatewing::host
