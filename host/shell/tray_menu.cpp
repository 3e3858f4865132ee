#include "host/shell/tray_menu.hpp"

#include "base/utf8.hpp"

namespace slatewing::host {

void TrayEventQueue::point_at(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  menu_.clear();
  icons_.clear();
}

void TrayEventQueue::reset() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
  menu_.clear();
  icons_.clear();
}

void TrayEventQueue::wake_outside_lock() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

void TrayEventQueue::on_menu_event(std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    menu_.emplace_back(id);
  }
  wake_outside_lock();
}

void TrayEventQueue::on_tray_icon_event(const TrayIconEvent& e) {
  const bool kept = e.button == TrayButton::Left &&
                    ((e.kind == TrayIconEventKind::Click && e.state == TrayButtonState::Up) ||
                     e.kind == TrayIconEventKind::DoubleClick);
  if (!kept) return;
  {
    std::lock_guard lock(mutex_);
    icons_.push_back(e);
  }
  wake_outside_lock();
}

std::vector<TrayAction> TrayEventQueue::drain() {
  std::deque<std::string> menu;
  std::deque<TrayIconEvent> icons;
  {
    std::lock_guard lock(mutex_);
    menu.swap(menu_);
    icons.swap(icons_);
  }
  std::vector<TrayAction> out;
  using K = TrayAction::Kind;
  for (const auto& id : menu) {
    if (id == tray_item::kSession) {
      out.push_back({K::ToggleSession, {}});
    } else if (id == tray_item::kOpen) {
      out.push_back({K::OpenWindow, {}});
    } else if (id == tray_item::kDisplay || id == tray_item::kPencil || id == tray_item::kSidebar ||
               id == tray_item::kGestures || id == tray_item::kGeneral) {
      out.push_back({K::OpenPane, id});
    } else if (id == tray_item::kQuit) {
      out.push_back({K::Quit, {}});
    }
  }
  for (const auto& e : icons) {
    if (e.button == TrayButton::Left && ((e.kind == TrayIconEventKind::Click && e.state == TrayButtonState::Up) ||
                                         e.kind == TrayIconEventKind::DoubleClick)) {
      out.push_back({K::OpenWindow, {}});
    }
  }
  return out;
}

std::string tray_status_text(SessionPhase phase, std::uint64_t attached, const std::optional<std::string>& model) {
  std::string name = model && !utf8::trim(*model).empty() ? *model : std::string("iPad");
  switch (phase) {
    case SessionPhase::IpadUsbOnly:
      return name + " detected";
    case SessionPhase::IpadReady:
      return name + " ready";
    case SessionPhase::Starting:
      return name + " connecting\u2026";
    case SessionPhase::Streaming:
      return name + " connected";
    case SessionPhase::Stopping:
      return "Stopping session\u2026";
    case SessionPhase::NoIpad:
      break;
  }
  return attached != 0 ? name + " detected" : std::string("No iPad");
}

TrayStatusChange update_tray_status(TrayStatusView& view, std::uint64_t attached,
                                    const std::optional<std::string>& model, SessionPhase phase, bool can_start,
                                    bool can_stop) {
  TrayStatusChange change;
  std::string status = tray_status_text(phase, attached, model);
  if (status != view.status_text) {
    view.status_text = status;
    change.status_text = std::move(status);
  }
  std::string session = can_stop ? "Stop Session" : "Start Session";
  if (session != view.session_text) {
    view.session_text = session;
    change.session_text = std::move(session);
  }
  const bool enabled = can_start || can_stop;
  if (enabled != view.session_enabled) {
    view.session_enabled = enabled;
    change.session_enabled = enabled;
  }
  return change;
}

}  // namespace slatewing::host
