#pragma once
// What a running session hands to the device link worker and, through the
// worker's status queue, to the window: its counters, its issues, its end,
// its reports and its events. Plain values; the worker and the window
// include this header, the session never includes theirs.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/utf8.hpp"
#include "host/settings/settings_file.hpp"
#include "protocol/messages.hpp"
#include "protocol/workspace.hpp"

namespace slatewing::host {

// A tablet screen in pixels.
struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// ---------------------------------------------------------------- telemetry

// Shared by the worker, every session it starts and the window's telemetry
// tick. Each cell is its own atomic: a reader may see fields from different
// moments, and nobody takes a lock.
struct SessionTelemetry {
  std::atomic<std::uint64_t> encoded_frame_count{0};
  std::atomic<std::uint64_t> dropped_video_frames{0};
  std::atomic<std::uint64_t> pen_packet_count{0};
  std::atomic<double> last_roll_deg{0.0};
  std::atomic<float> last_pressure{0.0f};
  std::atomic<float> last_mapped_pressure{0.0f};
};

// A field-by-field copy of the counters.
struct TelemetryValues {
  std::uint64_t encoded_frame_count = 0;
  std::uint64_t dropped_video_frames = 0;
  std::uint64_t pen_packet_count = 0;
  double last_roll_deg = 0.0;
  float last_pressure = 0.0f;
  float last_mapped_pressure = 0.0f;
  friend bool operator==(const TelemetryValues&, const TelemetryValues&) = default;
};

inline TelemetryValues read_telemetry(const SessionTelemetry& t) noexcept {
  constexpr auto r = std::memory_order_relaxed;
  return {t.encoded_frame_count.load(r), t.dropped_video_frames.load(r), t.pen_packet_count.load(r),
          t.last_roll_deg.load(r),       t.last_pressure.load(r),        t.last_mapped_pressure.load(r)};
}

// ---------------------------------------------------------------- issues

// The codes are also the interface's issue keys, in this order.
enum class SessionIssueKind : std::uint8_t {
  ExtendDriverMissing = 0,
  IpadAppNotOpen = 1,
  ControlRefused = 2,
  VideoRefused = 3,
  UsbmuxUnavailable = 4,
  DriverActivationFailed = 5,
  CaptureFailed = 6,
  EncoderFailed = 7,
  MirrorFallback = 8,
  SessionTimeout = 9,
  GenericError = 10,
};

inline constexpr std::string_view kSessionIssueCodes[] = {
    "extend_driver_missing", "ipad_app_not_open",  "control_refused", "video_refused",
    "usbmux_unavailable",    "driver_activation_failed", "capture_failed", "encoder_failed",
    "mirror_fallback",       "session_timeout",    "generic_error",
};

// "extend_driver_missing" ... "generic_error".
constexpr std::string_view session_issue_code(SessionIssueKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kSessionIssueCodes) ? kSessionIssueCodes[i] : kSessionIssueCodes[10];
}

// A problem shown to the user. Two issues are equal when their kinds are and
// their details are both absent or hold the same bytes.
struct SessionIssue {
  SessionIssueKind kind = SessionIssueKind::GenericError;
  std::optional<std::string> detail;

  // The text becomes the detail unchanged (white space around it included)
  // when it holds anything but Unicode white space; otherwise no detail.
  static SessionIssue make(SessionIssueKind kind, std::string text) {
    bool blank = true;
    for (std::size_t pos = 0; blank && pos < text.size();) {
      const auto cp = utf8::next(text, pos);
      blank = cp && utf8::is_white_space(*cp);
    }
    if (blank) return {kind, std::nullopt};
    return {kind, std::move(text)};
  }

  friend bool operator==(const SessionIssue&, const SessionIssue&) = default;
};

// ---------------------------------------------------------------- end and reports

namespace end_reason {
struct Stopped {  // ended normally
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Disconnected {  // the link to the tablet broke
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Failed {
  SessionIssue issue;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace end_reason

using EndReason = std::variant<end_reason::Stopped, end_reason::Disconnected, end_reason::Failed>;

// From a running session to the worker main loop; the token names the session.
namespace session_report {
struct VideoStarted {  // the tablet decodes video
  std::uint64_t token = 0;
};
struct Identity {  // the app announced itself on the control channel
  std::uint64_t token = 0;
  std::optional<std::string> model_name;
  std::optional<ScreenSize> screen_size;
};
struct SettingsChanged {  // e.g. a fall back to Mirror
  std::uint64_t token = 0;
  HostSettings settings;
};
struct Ended {
  std::uint64_t token = 0;
  EndReason reason;
};
}  // namespace session_report

using SessionReport = std::variant<session_report::VideoStarted, session_report::Identity,
                                   session_report::SettingsChanged, session_report::Ended>;

// ---------------------------------------------------------------- events for the window

namespace session_event {
struct DeviceModel {  // the tablet's model name, from its identity
  std::string name;
};
struct MirrorZoom {
  double factor = 1.0;
};
// A DisplaySettings message the tablet sent, as the session applied it. With
// `mirror_fill` set it reports a Mirror fit change; without it, the line
// preview preferences (width and fade already clamped).
struct TabletPreference {
  protocol::DisplaySettings settings;
};
struct TabletWorkspace {  // the workspace the tablet sent, merged
  protocol::WorkspaceConfig workspace;
};
struct ForegroundApp {  // identifier of the application in front
  std::string id;
};
struct Reconfiguring {  // the capture pipeline is being rebuilt
  bool active = false;
};
struct ModeSwitched {  // applied without falling back
  protocol::DisplayMode mode = protocol::DisplayMode::Mirror;
};
struct MirrorFallback {  // Extend could not be set up; the text says why
  std::string message;
};
}  // namespace session_event

using SessionEvent =
    std::variant<session_event::DeviceModel, session_event::MirrorZoom, session_event::TabletPreference,
                 session_event::TabletWorkspace, session_event::ForegroundApp, session_event::Reconfiguring,
                 session_event::ModeSwitched, session_event::MirrorFallback>;

}  // namespace slatewing::host
