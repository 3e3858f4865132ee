#include "host/bridge/dispatch.hpp"

#include "base/log.hpp"
#include "host/bridge/settings_update.hpp"
#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"

namespace slatewing::host {

namespace {
const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::bridge");
  return l;
}

bool session_running(const BridgeRecord& r) {
  return r.session_phase == SessionPhase::Starting || r.session_phase == SessionPhase::Streaming;
}

const std::string* string_member(const PageValue& payload, std::string_view key) {
  const auto* v = payload.find(key);
  return v ? v->as_string() : nullptr;
}

std::optional<bool> bool_member(const PageValue& payload, std::string_view key) {
  const auto* v = payload.find(key);
  return v ? v->as_bool() : std::nullopt;
}

void set_key_recording(BridgeRecord& r, const PageValue& payload, std::optional<RecordingOwner> fixed_owner) {
  RecordingOwner owner = RecordingOwner::Pencil;
  if (fixed_owner) {
    owner = *fixed_owner;
  } else if (const auto* v = payload.find("owner"); v && !v->is_null()) {
    const auto* text = v->as_string();
    const auto parsed = text ? parse_recording_owner(*text) : std::nullopt;
    if (!parsed) return;
    owner = *parsed;
  }
  if (bool_member(payload, "active") == true) r.key_recording_owner = owner;
  else if (r.key_recording_owner == owner) r.key_recording_owner = RecordingOwner::None;
}

void start_session(BridgeRecord& r, ActionOutcome& out) {
  refresh_driver_status(r, /*wait=*/true);
  if (r.session_phase == SessionPhase::IpadReady &&
      (r.settings.display_mode == protocol::DisplayMode::Mirror || r.extend_driver_installed == true)) {
    r.session_issue.reset();
    r.connection_state = ConnectionState::Connecting;
    r.session_phase = SessionPhase::Starting;
    r.status_note = kConnectingNote;
    out.session_request = SessionRequest::Start;
  }
  out.events.push_back(status_event(r));
}

void stop_session(BridgeRecord& r, ActionOutcome& out) {
  if (session_running(r)) {
    r.key_recording_owner = RecordingOwner::None;
    r.connection_state = ConnectionState::Disconnected;
    r.session_phase = SessionPhase::Stopping;
    r.status_note = kStoppingNote;
    out.session_request = SessionRequest::Stop;
  }
  out.events.push_back(status_event(r));
}

void save_pencil_shortcuts_action(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const bool saved = apply_pencil_shortcuts(r, payload);
  if (saved) out.session_request = SessionRequest::SettingsChanged;
  out.events.push_back(snapshot_event(r));
  PageValue answer = PageValue::object();
  answer.set("saved", saved);
  if (const auto* generation = payload.find("generation"); generation && !generation->is_null())
    answer.set("generation", *generation);
  out.events.push_back({"pencilSaved", std::move(answer)});
}

void running_apps_action(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const auto* id = string_member(payload, "id");
  if (!id) return;
  std::vector<protocol::RunningApp> apps = r.services.running_apps ? r.services.running_apps() : std::vector<protocol::RunningApp>{};
  PageValue list = PageValue::array();
  for (auto& app : apps) {
    PageValue entry = PageValue::object();
    entry.set("name", valid_utf8(std::move(app.name)));
    PageValue exes = PageValue::array();
    for (auto& exe : app.win_exe) exes.push(valid_utf8(std::move(exe)));
    entry.set("winExe", std::move(exes));
    list.push(std::move(entry));
  }
  PageValue answer = PageValue::object();
  answer.set("apps", std::move(list));
  answer.set("id", *id);
  out.events.push_back({"runningApps", std::move(answer)});
}

void update_quick_keys(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const auto* id = string_member(payload, "profileID");
  const auto* keys_value = payload.find("quickKeys");
  const auto* keys = keys_value ? keys_value->as_array() : nullptr;
  if (!id || !keys) return;
  std::vector<protocol::QuickKeyAction> list;
  for (const auto& element : *keys)
    if (auto key = quick_key_from_value(element)) list.push_back(std::move(*key));
  if (auto* profile = find_profile(r.settings.workspace_config.profiles, *id)) profile->quick_keys = std::move(list);
  persist_settings(r);
  out.events.push_back(snapshot_event(r));
}

void reset_quick_keys(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const auto* id = string_member(payload, "profileID");
  if (!id) return;
  auto builtin = protocol::builtin_profile(*id);
  if (!builtin) return;
  if (auto* profile = find_profile(r.settings.workspace_config.profiles, *id)) *profile = std::move(*builtin);
  persist_settings(r);
  out.events.push_back(snapshot_event(r));
}

void set_telemetry_active(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const auto active = bool_member(payload, "active");
  if (!active) {
    if (r.telemetry_active) {
      r.telemetry_active = false;
      out.telemetry = false;
    }
    return;
  }
  if (*active == r.telemetry_active) return;
  r.telemetry_active = *active;
  out.telemetry = *active;
  if (*active) out.events.push_back({"telemetryTick", telemetry_object(r)});
}

void set_auto_check_updates(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const auto enabled = bool_member(payload, "enabled");
  if (!enabled) return;
  r.settings.automatically_checks = *enabled;
  r.update.automatically_checks = *enabled;
  persist_settings(r);
  out.update_command = update_command::AutoCheck{*enabled};
  out.events.push_back(update_state_event(r));
  out.events.push_back(snapshot_event(r));
}

void check_for_updates(BridgeRecord& r, ActionOutcome& out) {
  const auto s = r.update.status;
  if (!r.update.supported || !r.update.can_check_for_updates || s == UpdateStatus::Checking ||
      s == UpdateStatus::Downloading)
    return;
  r.pending_release.reset();
  mark_update_checking(r.update);
  out.update_command = update_command::CheckNow{};
  out.events.push_back(update_state_event(r));
}

void install_update(BridgeRecord& r, ActionOutcome& out) {
  const auto s = r.update.status;
  if (s != UpdateStatus::Available && s != UpdateStatus::Downloading && s != UpdateStatus::ReadyToInstall) return;
  if (!r.pending_release || !is_trusted_update_url(r.pending_release->download_url)) return;
  out.update_command = update_command::Install{r.pending_release->download_url};
}

void dismiss_session_issue(BridgeRecord& r, const PageValue& payload, ActionOutcome& out) {
  const auto* code = string_member(payload, "code");
  if (!code) return;
  const auto* detail_text = string_member(payload, "detail");
  const std::optional<std::string> detail = detail_text ? std::optional<std::string>(*detail_text) : std::nullopt;
  if (!r.session_issue || !issue_matches(*r.session_issue, driver_missing(r), *code, detail)) return;
  if (r.session_issue->detail) r.status_note = *r.session_issue->detail;
  r.session_issue.reset();
  out.events.push_back(status_event(r));
}

void open_system_settings(BridgeRecord& r, const PageValue& payload) {
  const auto* target = string_member(payload, "target");
  if (target && *target == "displays" && r.services.shell_open) r.services.shell_open("ms-settings:display");
}

}  // namespace

WorkerCommand worker_command_for(SessionRequest request, const HostSettings& settings) {
  switch (request) {
    case SessionRequest::Start: return worker_command::StartSession{settings};
    case SessionRequest::Stop: return worker_command::StopSession{};
    case SessionRequest::SettingsChanged: return worker_command::UpdateSettings{settings};
    default: return worker_command::ResetMoveAndZoom{};
  }
}

ActionOutcome bridge_dispatch(BridgeRecord& r, std::string_view action, const PageValue& payload) {
  ActionOutcome out;
  if (action == "ready") {
    r.key_recording_owner = RecordingOwner::None;
    refresh_displays(r);
    refresh_driver_status(r);
    out.page_ready = true;
    out.reveal = true;
    out.events.push_back(snapshot_event(r));
  } else if (action == "startSession") {
    start_session(r, out);
  } else if (action == "stopSession") {
    stop_session(r, out);
  } else if (action == "updateSettings") {
    apply_settings_update(r, payload, out);
  } else if (action == "windowControl") {
    auto command = window_control_payload_from_json(payload);
    if (!command) {
      logger().debug("ignoring windowControl with invalid payload: {}", command.error());
    } else {
      out.window_command = *command;
      if (*command != WindowControlCommand::ToggleMaximize) r.key_recording_owner = RecordingOwner::None;
    }
  } else if (action == "dragWindow") {
    out.window_command = DragWindow{};
  } else if (action == "openSystemSettings") {
    open_system_settings(r, payload);
  } else if (action == "setKeyRecording") {
    set_key_recording(r, payload, std::nullopt);
  } else if (action == "setPencilKeyRecording" || action == "recordPencilKey") {
    set_key_recording(r, payload, RecordingOwner::Pencil);
  } else if (action == "savePencilShortcuts") {
    save_pencil_shortcuts_action(r, payload, out);
  } else if (action == "runningApps") {
    running_apps_action(r, payload, out);
  } else if (action == "pickApp") {
    if (const auto* id = string_member(payload, "id")) out.pick_application = *id;
  } else if (action == "updateQuickKeys") {
    update_quick_keys(r, payload, out);
  } else if (action == "resetQuickKeys") {
    reset_quick_keys(r, payload, out);
  } else if (action == "resetMoveAndZoom") {
    r.mirror_zoom_factor = protocol::viewport_zoom(protocol::kFullViewport);
    out.session_request = SessionRequest::ResetMoveAndZoom;
    out.events.push_back(snapshot_event(r));
  } else if (action == "syncDragExclusions") {
    // Accepted; the window needs no caption exclusions on this platform.
  } else if (action == "setTelemetryActive") {
    set_telemetry_active(r, payload, out);
  } else if (action == "setAutoCheckUpdates") {
    set_auto_check_updates(r, payload, out);
  } else if (action == "checkForUpdates") {
    check_for_updates(r, out);
  } else if (action == "installUpdate") {
    install_update(r, out);
  } else if (action == "dismissSessionIssue") {
    dismiss_session_issue(r, payload, out);
  } else if (action == "copyDiagnostics") {
    if (r.services.copy_to_clipboard) r.services.copy_to_clipboard(diagnostics_text(r));
  } else {
    logger().debug("ignoring unknown DesktopUI action '{}'", action);
  }
  return out;
}

std::optional<PageMessage> parse_page_message(std::string_view text) {
  auto value = parse_page_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* action = value->find("action");
  if (!action || !action->as_string()) return std::nullopt;
  PageMessage message{*action->as_string(), PageValue::object()};
  if (const auto* payload = value->find("payload")) message.payload = *payload;
  return message;
}

std::optional<ActionOutcome> handle_page_message(BridgeRecord& record, std::string_view text) {
  auto message = parse_page_message(text);
  if (!message) return std::nullopt;
  return bridge_dispatch(record, message->action, message->payload);
}

std::optional<RecordingOwner> parse_recording_owner(std::string_view text) {
  if (text == "pencil") return RecordingOwner::Pencil;
  if (text == "quickKey") return RecordingOwner::QuickKey;
  return std::nullopt;
}

std::optional<std::string> recorded_chord_script(const BridgeRecord& r, std::uint16_t key_code, std::uint32_t modifiers) {
  if (r.key_recording_owner == RecordingOwner::None || key_code > 127 || modifiers > 15) return std::nullopt;
  PageValue data = PageValue::object();
  data.set("keyCode", static_cast<std::uint64_t>(key_code));
  data.set("modifiers", static_cast<std::uint64_t>(modifiers));
  data.set("owner", r.key_recording_owner == RecordingOwner::Pencil ? "pencil" : "quickKey");
  return "(() => { const data = " + write_page_value(data) +
         ", bridge = window.__slatewing; const pencil = data.owner === 'pencil'; const record = (pencil ? "
         "bridge?.onPencilKeyRecorded : bridge?.onQuickKeyRecorded) ?? bridge?.onKeyRecorded; if (record) "
         "record.call(bridge, data); else window.__slatewingReceive?.(pencil ? 'pencilKey' : 'quickKey', data); })();";
}

const protocol::ShortcutProfile* find_profile(const std::vector<protocol::ShortcutProfile>& profiles, std::string_view id) {
  for (const auto& p : profiles)
    if (p.id == id) return &p;
  return nullptr;
}

protocol::ShortcutProfile* find_profile(std::vector<protocol::ShortcutProfile>& profiles, std::string_view id) {
  for (auto& p : profiles)
    if (p.id == id) return &p;
  return nullptr;
}

bool issue_matches(const SessionIssue& issue, bool driver_missing, std::string_view code,
                   const std::optional<std::string>& detail) {
  if (driver_missing && issue.kind == SessionIssueKind::ExtendDriverMissing) return false;
  if (code != session_issue_code(issue.kind)) return false;
  return issue.detail == detail;
}

Result<WindowControlCommand, std::string> window_control_payload_from_json(const PageValue& payload) {
  const PageValue* command = nullptr;
  if (payload.is_object()) {
    if (payload.count("command") > 1) return fail(std::string("duplicate field `command`"));
    command = payload.find("command");
    if (!command) return fail(std::string("missing field `command`"));
  } else if (const auto* list = payload.as_array()) {
    if (list->size() != 1) return fail("invalid length " + std::to_string(list->size()) + ", expected struct WindowControlPayload with 1 element");
    command = &list->front();
  } else {
    return fail(std::string("invalid type, expected struct WindowControlPayload"));
  }
  const std::string* name = command->as_string();
  if (!name) {
    const auto* obj = command->as_object();
    if (obj && obj->size() == 1) name = &obj->front().first;
  }
  if (!name) return fail(std::string("expected value, expected enum WindowControlCommand"));
  if (*name == "minimize") return WindowControlCommand::Minimize;
  if (*name == "toggleMaximize") return WindowControlCommand::ToggleMaximize;
  if (*name == "close") return WindowControlCommand::Close;
  return fail("unknown variant `" + *name + "`, expected one of `minimize`, `toggleMaximize`, `close`");
}

void mark_update_checking(UpdateState& u) {
  u.status = UpdateStatus::Checking;
  u.available_version.reset();
  u.download_progress.reset();
  u.error_message.reset();
  u.can_check_for_updates = false;
}

}  // namespace slatewing::host
