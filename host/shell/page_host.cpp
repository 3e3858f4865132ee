#include "host/shell/page_host.hpp"

#include <algorithm>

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
  visible_ = true;
  if (!view_ || relaunch_pending_) return;  // the relaunch opens it
  view_->set_visible(true);
  view_->bring_to_front();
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

std::optional<WindowBounds> PageHost::bounds() const {
  if (view_) {
    if (auto r = view_->window_rect()) return WindowBounds{r->x, r->y, r->width, r->height};
  }
  return bounds_;
}

void PageHost::reload() {
  if (view_) view_->reload();
}

void PageHost::relaunch() {
  relaunch_pending_ = false;
  // A hidden page's window opens again when it is next shown.
  if (view_ && visible_) view_->set_visible(true);
}

void PageHost::on_process_failed(WebViewFailure kind) {
  if (core_) core_->on_page_process_failed(kind);
}

void PageHost::on_page_window_changed(PageWindowChange change) {
  if (!core_ || !view_) return;
  switch (change) {
    case PageWindowChange::Moved:
    case PageWindowChange::Maximized: {
      if (view_->window_minimized()) {
        core_->on_page_moved();  // parked; tracking leaves it alone
        return;
      }
      if (!view_->window_maximized()) {
        if (auto r = view_->window_rect()) {
          // Below the minimum size the frame is put back, as the host
          // window's minimum tracking size would have held it.
          const auto min = min_track_size(view_->window_dpi());
          if (r->width < min.width || r->height < min.height) {
            view_->set_bounds({r->x, r->y, std::max(r->width, min.width), std::max(r->height, min.height)});
            return;  // the put-back rectangle comes as a change of its own
          }
        }
      }
      core_->on_page_restored();
      return;
    }
    case PageWindowChange::MoveSizeEnded:
      core_->on_page_move_ended();
      return;
    case PageWindowChange::Minimized:
      core_->on_page_minimized();
      return;
    case PageWindowChange::Restored:
      core_->on_page_restored();
      return;
    case PageWindowChange::Activated:
    case PageWindowChange::Deactivated:
      core_->on_activate(change == PageWindowChange::Activated);
      return;
    case PageWindowChange::DpiChanged:
      core_->on_dpi_changed(view_->window_dpi());
      return;
  }
}

void PageHost::on_page_window_closed() {
  visible_ = false;
  if (core_) core_->on_close();
}

}  // namespace slatewing::host
