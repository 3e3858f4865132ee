#include "host/shell/loopback_web_view.hpp"

#include <atomic>
#include <deque>

#include "base/duration.hpp"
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
  LoopbackWebView(WebViewEvents& events, UiThread& ui, WebViewOptions options, TimerClock* timers)
      : events_(events),
        ui_(ui),
        options_(std::move(options)),
        timers_(timers),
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
    so.on_event_stream = [this, alive = alive_, ui = &ui_](std::string launch, bool open) {
      ui->post([this, alive, launch = std::move(launch), open] {
        if (alive->load()) on_stream(launch, open);
      });
    };
    auto server = WebServer::start(std::move(so));
    if (!server) return fail(server.error());
    server_ = std::move(*server);
    if (windows) {
      // The window's end counts from when this thread hears of it, and only
      // for the window it was opened as (not one replaced since).
      window_ = windows(options_, [this, alive = alive_, ui = &ui_, opened = opened_](bool crashed) {
        ui->post([this, alive, crashed, launch = opened->load()] {
          if (!alive->load() || launch != opened_->load()) return;
          window_open_ = false;
          stop_waiting();
          if (crashed)
            events_.on_process_failed(WebViewFailure::BrowserProcessExited);
          else
            events_.on_page_window_closed();
        });
      });
      if (window_) {
        window_->watch([this, alive = alive_](PageWindowChange change) {
          if (!alive->load()) return;
          note_window_place();
          events_.on_page_window_changed(change);
        });
      }
    }
    logger().info("[window] settings page served at {}", server_->origin());
    return {};
  }

  Status<std::string> navigate() override {
    if (!server_) return fail(std::string("the page server is closed"));
    if (window_open_) {
      reload();
      return {};
    }
    // A start in the tray opens the window only when the view is shown.
    if (!visible_) return {};
    return open_window();
  }

  bool has_own_frame() const override { return true; }

  std::string page_url() const override {
    if (!server_) return {};
    return launch_.empty() ? server_->page_url() : server_->page_url() + "?launch=" + launch_;
  }

  void post_to_page(const PageEvent& event) override {
    if (!server_) return;
    if (loading_ || page_streams_ == 0) {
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
    if (page_lost()) {
      // Nothing in a dead page can reload it: its window opens again, where
      // it is (shown when it is to be seen, else at the next show).
      window_->close();
      window_open_ = false;
      if (visible_) (void)open_window();
      return;
    }
    send(PageEvent{std::string(kReloadPageEvent), PageValue::object()});
    loading_ = true;
  }

  void close() override {
    alive_->store(false);
    stop_waiting();
    if (window_) {
      window_->close();
      window_.reset();
    }
    window_open_ = false;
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

  // Streams of another window's page (another tab, an earlier launch) do
  // not count.
  void on_stream(const std::string& launch, bool open) {
    if (window_ && launch != launch_) return;
    if (open) {
      ++page_streams_;
      page_seen_ = true;
      stop_waiting();
      return;
    }
    if (page_streams_ > 0) --page_streams_;
    if (page_streams_ == 0 && page_seen_ && followed_window_open() && timers_) {
      const auto generation = ++wait_generation_;
      wait_timer_ = timers_->start_timer(timers_->now() + kPageLostAfter,
                                         [this, alive = alive_, ui = &ui_, generation] {
                                           ui->post([this, alive, generation] {
                                             if (alive->load() && generation == wait_generation_) on_page_gone();
                                           });
                                         });
    }
  }

  void stop_waiting() {
    ++wait_generation_;
    if (wait_timer_ && timers_) timers_->cancel_timer(*wait_timer_);
    wait_timer_.reset();
  }

  void on_page_gone() {
    wait_timer_.reset();
    if (!page_lost()) return;
    logger().info("[window] the settings page has been gone for {} while its window stays",
                  base::format_duration(kPageLostAfter));
    events_.on_process_failed(WebViewFailure::RenderProcessExited);
  }

  bool followed_window_open() const { return window_ && window_->tracked() && window_open_; }
  // The window's page was there and has gone, the window and its browser stay.
  bool page_lost() const {
    return page_seen_ && page_streams_ == 0 && followed_window_open() && window_->has_window();
  }

  // A window this view follows is present while it is open; a page shown
  // elsewhere (the default browser) while it holds its event stream.
  bool page_present() const {
    if (window_ && window_->tracked()) return window_open_;
    return page_streams_ > 0;
  }

  // Where the window is while the user has it in its normal state: where it
  // opens again.
  void note_window_place() {
    if (!window_ || window_->minimized() || window_->maximized()) return;
    if (auto r = window_->rect(); r && r->width > 0 && r->height > 0) options_.bounds = r;
  }

  Status<std::string> open_window() {
    if (!window_) return {};
    launch_ = std::to_string(opened_->fetch_add(1) + 1);
    page_streams_ = 0;
    page_seen_ = false;
    stop_waiting();
    loading_ = true;
    auto r = window_->open(page_url(), options_.bounds);
    if (!r) {
      logger().warn("[window] could not open the settings page window: {}", r.error());
      return r;
    }
    window_open_ = window_->tracked();
    return r;
  }

  WebViewEvents& events_;
  UiThread& ui_;
  WebViewOptions options_;
  TimerClock* timers_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<PageWindow> window_;
  bool visible_ = true;
  bool loading_ = true;
  std::deque<PageEvent> held_;
  // The page of the window opened last: its launch, its open event streams
  // and whether it has connected at all.
  std::shared_ptr<std::atomic<std::uint64_t>> opened_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::string launch_;
  // The window opened last is open as far as this thread has heard.
  bool window_open_ = false;
  std::size_t page_streams_ = 0;
  bool page_seen_ = false;
  std::optional<TimerClock::TimerId> wait_timer_;
  std::uint64_t wait_generation_ = 0;
};

}  // namespace

LoopbackWebViewBackend::LoopbackWebViewBackend(std::span<const InterfaceFile> files, PageWindowFactory windows,
                                               TimerClock* timers)
    : files_(files), windows_(std::move(windows)), timers_(timers) {}

Result<std::unique_ptr<WebView>, std::string> LoopbackWebViewBackend::create(const WebViewOptions& options,
                                                                             WebViewEvents& events, UiThread& ui) {
  auto view = std::make_unique<LoopbackWebView>(events, ui, options, timers_);
  if (auto r = view->start(files_, windows_); !r) return fail(r.error());
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace slatewing::host
