#pragma once
// The page's window as the window logic sees it (PagePort), over the web
// view seam; and the web view's callbacks routed back to the window logic.

#include <memory>
#include <optional>

#include "base/log.hpp"
#include "host/shell/shell_ports.hpp"
#include "host/shell/web_view.hpp"

namespace slatewing::host {

class WindowCore;

class PageHost final : public PagePort, public WebViewEvents {
 public:
  // The view is created with this object as its events, then handed over.
  void attach_view(std::unique_ptr<WebView> view) { view_ = std::move(view); }
  void attach_core(WindowCore* core) { core_ = core; }
  bool has_view() const noexcept { return view_ != nullptr; }
  // Loads the page; its window opens now only when `visible`.
  Status<std::string> start(bool visible);
  WebView* view() const noexcept { return view_.get(); }

  // PagePort
  void deliver(const PageEvent& event) override;
  void set_active(bool) override {}  // the browser keeps its page running
  void show_front() override;
  void hide() override;
  bool visible() const override { return visible_; }
  bool minimized() const override { return view_ && view_->window_minimized(); }
  bool maximized() const override { return view_ && view_->window_maximized(); }
  bool has_own_frame() const override { return view_ && view_->has_own_frame(); }
  // The window's rectangle, or the last one it had once it has gone; the
  // last one set while it never had one.
  std::optional<WindowBounds> bounds() const override;
  void move(const WindowBounds& bounds) override;
  void control(const WindowCommand& command) override;
  void set_backdrop(std::uint32_t theme_word) override;
  void close() override;
  void reload() override;
  void await_relaunch() override { relaunch_pending_ = true; }
  void relaunch() override;

  // WebViewEvents
  void on_page_message(std::string_view json) override;
  void on_process_failed(WebViewFailure kind) override;
  void on_page_window_closed() override;
  void on_page_window_changed(PageWindowChange change) override;

 private:
  std::unique_ptr<WebView> view_;
  WindowCore* core_ = nullptr;
  bool visible_ = false;
  // The one thing that decides when a browser starts while its process is
  // gone: the relaunch, not a show.
  bool relaunch_pending_ = false;
  std::optional<WindowBounds> bounds_;
  log::Logger log_{"slatewing_orlen::window"};
};

}  // namespace slatewing::host
