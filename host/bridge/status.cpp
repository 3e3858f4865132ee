/*
 * Builds the status members the page shows from a const bridge record, and folds the worker's
 * presence reports into that record. In this code only apply_device_presence writes to the record.
 * It copies the shown fields first and compares them at the end, so the caller learns whether the
 * page has anything new to hear.
 */
#include "host/bridge/status.hpp"

namespace slatewing::host {

std::string_view issue_severity(SessionIssueKind kind) noexcept {
  return kind == SessionIssueKind::MirrorFallback ? "warning" : "error";
}

PageValue issue_object(const SessionIssue& issue) {
  PageValue o = PageValue::object();
  o.set("code", session_issue_code(issue.kind));
  if (issue.detail) o.set("detail", *issue.detail);
  o.set("severity", issue_severity(issue.kind));
  return o;
}

bool can_start(const BridgeRecord& r) noexcept {
  return r.session_phase == SessionPhase::IpadReady &&
         !driver_missing(r);  // while unknown a start waits for the answer
}

bool can_stop(const BridgeRecord& r) noexcept {
  return r.session_phase == SessionPhase::Starting || r.session_phase == SessionPhase::Streaming;
}

void add_status_members(const BridgeRecord& r, PageValue& o) {
  const std::string model = r.connected_device_model.value_or(std::string());
  o.set("attachedDeviceCount", r.attached_device_count);
  o.set("canStart", can_start(r));
  o.set("canStop", can_stop(r));
  o.set("connectedDeviceModel", model);
  // Without a model the name is "iPad · USB-C" while connectedDeviceModel stays an empty string.
  o.set("connectedDeviceName", (r.connected_device_model ? model : std::string("iPad")) + " · USB-C");
  o.set("connectionState", connection_state_name(r.connection_state));
  // Null tells the page that the driver's state is still unknown, as distinct from false.
  o.set("extendDriverInstalled", r.extend_driver_installed ? PageValue(*r.extend_driver_installed) : PageValue());
  o.set("hasAccessibilityPermission", true);
  o.set("hasScreenRecordingPermission", true);
  o.set("sessionIssue", r.session_issue ? issue_object(*r.session_issue) : PageValue());
  o.set("sessionPhase", session_phase_name(r.session_phase));
  o.set("statusNote", r.status_note);
}

PageValue status_object(const BridgeRecord& r) {
  PageValue o = PageValue::object();
  add_status_members(r, o);
  return o;
}

bool apply_device_presence(BridgeRecord& r, std::uint64_t count, std::optional<std::string> model, bool reachable) {
  model = valid_utf8(std::move(model));
  const auto before_model = r.connected_device_model;
  const auto before_phase = r.session_phase;
  const auto before_connection = r.connection_state;
  const auto before_driver = r.extend_driver_installed;
  const auto before_issue = r.session_issue;
  const auto before_note = r.status_note;
  const bool count_changed = count != r.attached_device_count;

  // A repeated identical report skips the probe. With no probe service the driver counts as
  // absent, not as unknown.
  if (count_changed || reachable != r.usbmuxd_reachable) {
    r.extend_driver_installed = r.services.driver_probe ? r.services.driver_probe() : false;
    refresh_driver_issue(r);
  }
  r.usbmuxd_reachable = reachable;
  r.attached_device_count = count;
  r.connected_device_model = model;
  if (reachable && r.session_issue && r.session_issue->kind == SessionIssueKind::UsbmuxUnavailable) {
    r.session_issue.reset();
    // The record holds one issue at a time, so clearing this one makes room for the driver's.
    refresh_driver_issue(r);
  }
  // No device ends any phase, even Streaming, and closes an open key recording.
  if (count == 0) {
    r.key_recording_owner = RecordingOwner::None;
    r.connection_state = ConnectionState::Disconnected;
    r.session_phase = SessionPhase::NoIpad;
    r.status_note = reachable ? std::string(kWaitingForIpad) : std::string(kUsbmuxdNotRunning);
  } else if (r.session_phase == SessionPhase::NoIpad) {
    // Only NoIpad moves on to IpadUsbOnly; a report that arrives while streaming leaves phase and
    // note alone.
    r.connection_state = ConnectionState::Disconnected;
    r.session_phase = SessionPhase::IpadUsbOnly;
    r.status_note = model.value_or("iPad") + " detected over USB-C";
  }
  // Reachability is not compared itself: with no device, losing usbmuxd shows up as a changed
  // note.
  return count_changed || before_model != r.connected_device_model || before_phase != r.session_phase ||
         before_connection != r.connection_state || before_driver != r.extend_driver_installed ||
         before_issue != r.session_issue || before_note != r.status_note;
}

}  // namespace slatewing::host
