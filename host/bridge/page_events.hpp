#pragma once
// Host to page: the script that delivers an event, the events that the
// worker's and the session's news turn into, update results, and the pencil
// shortcuts the page saves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/bridge_record.hpp"
#include "host/input/foreground_app.hpp"

namespace slatewing::host {

// One event for window.__slatewingReceive(name, payload).
struct PageEvent {
  std::string name;
  PageValue payload;
  bool operator==(const PageEvent&) const = default;
};

// "window.__slatewingReceive && window.__slatewingReceive("name", <compact JSON>);"
std::string send_page_event(std::string_view name, const PageValue& payload);
inline std::string page_event_script(const PageEvent& e) { return send_page_event(e.name, e.payload); }
// "window.__enableWinCustomTitlebar && window.__enableWinCustomTitlebar({"maximized":...});"
std::string custom_titlebar_script(bool maximized);
PageEvent window_state_event(bool maximized);
PageEvent snapshot_event(const BridgeRecord& record);
PageEvent status_event(const BridgeRecord& record);
PageEvent update_state_event(const BridgeRecord& record);

// The pick-application dialog's answer (PickedApp of host/input).
// No result: no event. Closed without an application: {id}. Chosen: {id, name, winExe}.
std::optional<PageEvent> picked_app_event(std::string_view id, const std::optional<std::optional<PickedApp>>& result);

// One queued notification of the worker or the session, folded into the
// record; the page event it calls for, if any.
std::optional<PageEvent> reduce_ui_event(BridgeRecord& record, const UiEvent& event);

// What one WM_APP+1 drain sends, in order. A mirror-zoom event is last (only
// the newest of the drain) and asks for a snapshot 200 ms later.
struct RefreshOutcome {
  std::vector<PageEvent> events;
  bool delayed_snapshot = false;
};
// The drain of one worker refresh: update results waiting in the mailbox
// (their wake-up may have been lost), then the presence report, then the
// queued events. Without a worker (no presence) only the mailbox is drained.
RefreshOutcome drain_worker_refresh(BridgeRecord& record, const std::optional<DevicePresence>& presence,
                                    const std::vector<UiEvent>& events);

// Update checks. next_update_check raises the generation (saturating) and
// gives the job for start_update_check, with the fetch, clock and wake-up
// still to fill in. drain_update_mailbox applies the results of the newest
// generation in order and drops older ones; the window calls it on WM_APP+4,
// and also on its timers, so no result waits for a wake-up that never came.
UpdateCheckJob next_update_check(BridgeRecord& record, bool silent);
std::vector<PageEvent> drain_update_mailbox(BridgeRecord& record);
std::optional<PageEvent> apply_update_result(BridgeRecord& record, const UpdateCheckResult& result);

// savePencilShortcuts: {revision, config}; true when taken and written.
bool apply_pencil_shortcuts(BridgeRecord& record, const PageValue& payload);

// The login-start value could not be written: the setting goes back to what
// the registry still holds, in memory and in settings.json, and the page
// gets a snapshot that shows it.
PageEvent revert_launch_at_login(BridgeRecord& record, bool requested);

}  // namespace slatewing::host
