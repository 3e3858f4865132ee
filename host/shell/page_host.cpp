#include "host/shell/page_host.hpp"

#include "host/shell/theme.hpp"
#include "host/shell/window_core.hpp"

namespace slatewing::host {

void PageHost::deliver(const PageEvent& event) {
  if (view_) view_->post_to_page(event);
}

Status<std::string> PageHost::start(bool visible) {
  if (!view_) return {};
  visible_ = visible;
  // A start in the tray serves the page but opens its window only when shown.
  return view_->navigate();
}

void PageHost::show_front() {
  if (!view_) return;
  view_->set_visible(true);
  view_->bring_to_front();
  visible_ = true;
}

void PageHost::hide() {
  if (view_) view_->set_visible(false);
  visible_ = false;
}

void PageHost::move(const WindowBounds& b) {
  bounds_ = b;
  if (view_) view_->set_bounds({b.x, b.y, b.width, b.height});
}

void PageHost::control(const WindowCommand& command) {
  // A browser window keeps its own frame: minimise hides it to the tray;
  // maximise and drag are the frame's.
  if (command == WindowCommand{WindowControlCommand::Minimize}) {
    hide();
    if (core_) core_->on_page_minimized();
  }
}

void PageHost::set_backdrop(std::uint32_t word) {
  if (view_) view_->set_background_color(theme_colorref(word));
}

void PageHost::close() {
  if (view_) view_->close();
  visible_ = false;
}

void PageHost::on_page_message(std::string_view json) {
  if (core_) core_->on_page_message(json);
}

void PageHost::on_process_failed(WebViewFailure kind) {
  if (!view_) return;
  if (kind == WebViewFailure::BrowserProcessExited) {
    // The page's window is gone; showing the view opens it again.
    log_.warn("[webview2] page window ended unexpectedly");
    if (visible_) show_front();
  } else {
    view_->reload();
  }
}

void PageHost::on_page_window_closed() {
  visible_ = false;
  if (core_) core_->on_close();
}

}  // namespace slatewing::host
