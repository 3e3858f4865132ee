#pragma once
// What the host sends the page about its whole state: the snapshot that
// replaces the page's view, the telemetry object and the diagnostics text.

#include <string>

#include "host/bridge/bridge_record.hpp"

namespace slatewing::host {

inline constexpr std::string_view kCopyright = "© 2026 Vantor Studio LLC. All rights reserved.";

// The stateSnapshot object (members in key order at every level).
PageValue state_snapshot(const BridgeRecord& record);
// The page's settings object inside the snapshot.
PageValue settings_object(const BridgeRecord& record);
// The telemetryTick object; a non-finite number is written as null.
PageValue telemetry_object(const BridgeRecord& record);
// The nineteen CR LF terminated lines that copyDiagnostics puts on the clipboard.
std::string diagnostics_text(const BridgeRecord& record);

}  // namespace slatewing::host
