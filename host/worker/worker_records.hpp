#pragma once
// What the device link worker publishes for the window: the status records
// and session events of its status queue, and the attached-tablet summary.
// Plain values; the window copies them under the worker's own locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/session/session_records.hpp"

namespace slatewing::host {

enum class SessionPhase : std::uint8_t { NoIpad, IpadUsbOnly, IpadReady, Starting, Streaming, Stopping };
enum class ConnectionState : std::uint8_t { Disconnected, Listening, Connecting, Connected };

inline constexpr std::string_view kSessionPhaseNames[] = {"no_ipad",  "ipad_usb_only", "ipad_ready",
                                                          "starting", "streaming",     "stopping"};
inline constexpr std::string_view kConnectionStateNames[] = {"disconnected", "listening", "connecting", "connected"};

// The names the interface receives.
constexpr std::string_view session_phase_name(SessionPhase p) noexcept {
  return kSessionPhaseNames[static_cast<std::size_t>(p) % std::size(kSessionPhaseNames)];
}
constexpr std::string_view connection_state_name(ConnectionState c) noexcept {
  return kConnectionStateNames[static_cast<std::size_t>(c) % std::size(kConnectionStateNames)];
}

// What a status does to the issue the interface shows.
namespace issue_update {
struct Keep {
  friend bool operator==(const Keep&, const Keep&) = default;
};
struct Set {
  SessionIssue issue;
  friend bool operator==(const Set&, const Set&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct ClearIfKind {
  SessionIssueKind kind = SessionIssueKind::GenericError;
  friend bool operator==(const ClearIfKind&, const ClearIfKind&) = default;
};
}  // namespace issue_update

using IssueUpdate = std::variant<issue_update::Keep, issue_update::Set, issue_update::Clear, issue_update::ClearIfKind>;

// One status for the window. Absent members leave the window's value alone.
struct WorkerStatus {
  std::optional<std::string> text;  // status line
  IssueUpdate issue = issue_update::Keep{};
  std::optional<bool> extend_driver_installed;
  ConnectionState connection = ConnectionState::Disconnected;
  SessionPhase phase = SessionPhase::NoIpad;
  friend bool operator==(const WorkerStatus&, const WorkerStatus&) = default;
};

// One entry of the status queue: a status of the worker or an event of the
// running session, applied by the window in queue order.
using UiEvent = std::variant<WorkerStatus, SessionEvent>;

// The attached-tablet summary, behind its own lock in the worker's handle.
struct DevicePresence {
  std::optional<std::string> device_name;  // model name from the standby identity
  std::uint64_t attached_count = 0;
  std::optional<ScreenSize> screen_size;  // the worker's own; the window does not show it
  bool usbmuxd_running = true;
  friend bool operator==(const DevicePresence&, const DevicePresence&) = default;
};

}  // namespace slatewing::host
