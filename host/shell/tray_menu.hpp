#pragma once
// The tray's portable half: the menu as a table, the process-wide queue that
// the shell's callbacks fill (from whatever thread the shell uses) and the
// window drains into TrayActions, and the status line and session item kept
// in step with the connection.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/worker/worker_records.hpp"

namespace slatewing::host {

// Menu item identifiers, as the shell reports a choice.
namespace tray_item {
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kSession = "session";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kDisplay = "display";
inline constexpr std::string_view kPencil = "pencil";
inline constexpr std::string_view kSidebar = "sidebar";
inline constexpr std::string_view kGestures = "gestures";
inline constexpr std::string_view kGeneral = "general";
inline constexpr std::string_view kQuit = "quit";
}  // namespace tray_item

struct TrayMenuEntry {
  std::string_view id;  // empty for a separator
  std::string_view text;
  bool enabled = false;
};
// Top to bottom, as created.
inline constexpr TrayMenuEntry kTrayMenu[] = {
    {tray_item::kStatus, "No iPad", false},
    {tray_item::kSession, "Start Session", false},
    {{}, {}, false},
    {tray_item::kOpen, "Open Slatewing Orlen", true},
    {tray_item::kDisplay, "Display", true},
    {tray_item::kPencil, "Pencil", true},
    {tray_item::kSidebar, "Sidebar", true},
    {tray_item::kGestures, "Gestures", true},
    {tray_item::kGeneral, "General", true},
    {{}, {}, false},
    {tray_item::kQuit, "Quit Slatewing Orlen", true},
};
inline constexpr std::string_view kTrayTooltip = "Slatewing Orlen";

enum class TrayIconEventKind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
enum class TrayButton : std::uint8_t { Left, Right, Middle };
enum class TrayButtonState : std::uint8_t { Up, Down };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

struct TrayAction {
  enum class Kind : std::uint8_t { OpenWindow, ToggleSession, OpenPane, Quit } kind = Kind::OpenWindow;
  std::string pane;  // OpenPane only
  bool operator==(const TrayAction&) const = default;
};

// The process-wide queue. `wake` posts the window's tray message; it is
// called outside the lock.
class TrayEventQueue {
 public:
  void point_at(std::function<void()> wake);
  void reset();  // the tray is gone: no more wake-ups, queues emptied
  void on_menu_event(std::string_view id);
  void on_tray_icon_event(const TrayIconEvent& event);
  // Both queues at once: every menu action, then every icon action.
  std::vector<TrayAction> drain();

 private:
  void wake_outside_lock();
  std::mutex mutex_;
  std::function<void()> wake_;
  std::deque<std::string> menu_;
  std::deque<TrayIconEvent> icons_;
};

// The status line, session item text and its enabled state as last set;
// update answers which of the three must be changed in the menu.
struct TrayStatusView {
  std::string status_text{"No iPad"};
  std::string session_text{"Start Session"};
  bool session_enabled = false;
};
struct TrayStatusChange {
  std::optional<std::string> status_text;
  std::optional<std::string> session_text;
  std::optional<bool> session_enabled;
  bool operator==(const TrayStatusChange&) const = default;
};
std::string tray_status_text(SessionPhase phase, std::uint64_t attached_count, const std::optional<std::string>& model);
TrayStatusChange update_tray_status(TrayStatusView& view, std::uint64_t attached_count,
                                    const std::optional<std::string>& model, SessionPhase phase, bool can_start,
                                    bool can_stop);

}  // namespace slatewing::host
