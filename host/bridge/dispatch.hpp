#pragma once
// Page to host: every message the page posts, { action, payload }, goes
// through bridge_dispatch, which changes the bridge record, saves the
// settings after the actions that change them, and answers with an
// ActionOutcome: the events for the page and the effects only the window can
// carry out (session requests, the login-start value, timers, window
// commands, the installer, the pick-application dialog).
//
// The web-view layer's one call is handle_page_message(record, text): the
// message text in, the outcome out (events in order, each ready as a script
// or as name + compact JSON). The dev-preview report action is the
// window's own and never reaches the dispatcher in dev-preview mode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/bridge/page_events.hpp"
#include "host/worker/worker_commands.hpp"

namespace slatewing::host {

// What a page action asks of the session; the window turns it into a
// WorkerCommand with a copy of the settings (worker_command_for).
enum class SessionRequest : std::uint8_t { Start, Stop, SettingsChanged, ResetMoveAndZoom };
WorkerCommand worker_command_for(SessionRequest request, const HostSettings& settings);

enum class WindowControlCommand : std::uint8_t { Minimize, ToggleMaximize, Close };
struct DragWindow {
  bool operator==(const DragWindow&) const = default;
};
using WindowCommand = std::variant<DragWindow, WindowControlCommand>;

namespace update_command {
struct CheckNow {
  bool operator==(const CheckNow&) const = default;
};
struct Install {
  std::string download_url;
  bool operator==(const Install&) const = default;
};
struct AutoCheck {
  bool enabled = false;
  bool operator==(const AutoCheck&) const = default;
};
}  // namespace update_command
using UpdateCommand = std::variant<update_command::CheckNow, update_command::Install, update_command::AutoCheck>;

struct ActionOutcome {
  std::vector<PageEvent> events;
  std::optional<std::string> pick_application;  // the page's editor id
  std::optional<UpdateCommand> update_command;
  bool page_ready = false;
  bool reveal = false;
  std::optional<bool> telemetry;
  std::optional<bool> launch_at_login;
  std::optional<SessionRequest> session_request;
  std::optional<WindowCommand> window_command;
  bool operator==(const ActionOutcome&) const = default;
};

ActionOutcome bridge_dispatch(BridgeRecord& record, std::string_view action, const PageValue& payload);

// A usable page message: a JSON object with a string "action"; "payload"
// may be any value and is an empty object when absent.
struct PageMessage {
  std::string action;
  PageValue payload;
};
std::optional<PageMessage> parse_page_message(std::string_view text);

// parse_page_message then bridge_dispatch; nullopt for a message that is
// dropped silently (not JSON, not an object, no string action).
std::optional<ActionOutcome> handle_page_message(BridgeRecord& record, std::string_view text);

// The key-recording handshake.
std::optional<RecordingOwner> parse_recording_owner(std::string_view text);  // "pencil", "quickKey"
// The script that hands a recorded chord to the page; none while nobody
// records, or past key code 127 or modifiers 15.
std::optional<std::string> recorded_chord_script(const BridgeRecord& record, std::uint16_t key_code,
                                                 std::uint32_t modifiers);

// Helpers with their own rules.
const protocol::ShortcutProfile* find_profile(const std::vector<protocol::ShortcutProfile>& profiles,
                                              std::string_view id);
protocol::ShortcutProfile* find_profile(std::vector<protocol::ShortcutProfile>& profiles, std::string_view id);
bool issue_matches(const SessionIssue& issue, bool driver_missing, std::string_view code,
                   const std::optional<std::string>& detail);
Result<WindowControlCommand, std::string> window_control_payload_from_json(const PageValue& payload);
void mark_update_checking(UpdateState& update);

}  // namespace slatewing::host
