#pragma once
// Extend mode's virtual monitor: making it appear with the wanted mode
// (activate_extend) and changing the mode of the one already connected
// (switch_mode_in_place). Both block their caller for seconds and run on the
// worker runtime's blocking pool; time comes from the given clock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "capture/displays.hpp"
#include "capture/virtual_display.hpp"
#include "host/session/session_ports.hpp"

namespace slatewing::host {

struct MonitorMode {
  std::uint32_t width = 0, height = 0, refresh_hz = 0;
  friend bool operator==(const MonitorMode&, const MonitorMode&) = default;
};

// The connected virtual monitor: its record as accepted and the pipe client
// that connected it. Releasing it disconnects the monitor.
struct ExtendActivation {
  capture::DisplayInfo display;
  std::unique_ptr<VirtualMonitorClient> client;
};

// The size and refresh a wanted mode is set up with.
MonitorMode target_mode(const MonitorMode& wanted);

// The display shows `target` (width and height), oriented as `wanted` is. A
// square target matches either orientation (a clamped size can be square
// when the wanted one is not).
bool display_matches_mode(const capture::DisplayInfo& display, const MonitorMode& wanted, const MonitorMode& target);

// Connects a monitor with `wanted` and waits until Windows lists it with
// that mode and a lasting identifier (about 7 s at most). Every step reads
// `cancel`; a cancelled or failed activation disconnects what it connected.
Result<ExtendActivation, capture::VirtualDisplayError> activate_extend(DisplayPort& displays, Clock& clock,
                                                                       const MonitorMode& wanted,
                                                                       const std::atomic<bool>& cancel);

// Sets the connected virtual monitor (found by enumeration, else by
// `gdi_hint`) to `wanted` and waits up to 1.5 s for Windows to show it.
Result<capture::DisplayInfo, capture::VirtualDisplayControlError> switch_mode_in_place(DisplayPort& displays,
                                                                                     Clock& clock,
                                                                                     std::string_view gdi_hint,
                                                                                     const MonitorMode& wanted);

// The text the interface shows for an activation failure.
std::string extend_failure_text(const capture::VirtualDisplayError& error);

}  // namespace slatewing::host
