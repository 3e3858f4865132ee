#pragma once
// The connection status the page shows: the twelve-key status object, the
// fold of the worker's presence reports, the session issue's JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/bridge/bridge_record.hpp"

namespace slatewing::host {

inline constexpr std::string_view kDriverMissingDetail =
    "Extend Virtual Display driver is not installed or not running — reinstall Slatewing Orlen with the Virtual "
    "Display driver, or switch to Mirror mode";
inline constexpr std::string_view kUsbmuxdNotRunning =
    "Apple Devices service (usbmuxd) not running — install Apple Devices or iTunes from Microsoft Store";
inline constexpr std::string_view kConnectingNote = "Connecting to USB-C iPad…";
inline constexpr std::string_view kStoppingNote = "Stopping session…";
inline constexpr std::string_view kExtendingNote = "Extending desktop over USB-C";
inline constexpr std::string_view kMirroringNote = "Mirroring active over USB-C";

// "warning" for mirror_fallback, else "error".
std::string_view issue_severity(SessionIssueKind kind) noexcept;
// {code, severity, detail when present}.
PageValue issue_object(const SessionIssue& issue);

// Phase ipad_ready and (Mirror, or the driver present).
bool can_start(const BridgeRecord& record) noexcept;
// Phase starting or streaming.
bool can_stop(const BridgeRecord& record) noexcept;

PageValue status_object(const BridgeRecord& record);
// Adds the twelve status members to `object` (the snapshot carries them too).
void add_status_members(const BridgeRecord& record, PageValue& object);

// Folds one presence report in; true when anything the page shows changed.
bool apply_device_presence(BridgeRecord& record, std::uint64_t attached_count, std::optional<std::string> model,
                           bool usbmuxd_reachable);
inline bool apply_device_presence(BridgeRecord& record, const DevicePresence& presence) {
  return apply_device_presence(record, presence.attached_count, presence.device_name, presence.usbmuxd_running);
}

}  // namespace slatewing::host
