#include "host/bridge/snapshot.hpp"

#include <cmath>

#include "host/bridge/status.hpp"
#include "protocol/pencil_json.hpp"

namespace slatewing::host {

namespace {

std::string_view page_display_mode(protocol::DisplayMode m) {
  return m == protocol::DisplayMode::Extend ? "extend" : "mirror";
}
std::string_view page_quality_mode(protocol::QualityMode m) {
  switch (m) {
    case protocol::QualityMode::LowLatency: return "lowLatency";
    case protocol::QualityMode::HighDetail: return "highDetail";
    default: return "balanced";
  }
}
std::string_view page_color_profile(protocol::ColorProfile p) {
  return p == protocol::ColorProfile::SRgb ? "sRGB" : "displayP3";
}
std::string_view page_line_preview_color(protocol::LinePreviewColorPreset c) {
  switch (c) {
    case protocol::LinePreviewColorPreset::Cyan: return "cyan";
    case protocol::LinePreviewColorPreset::Coral: return "coral";
    case protocol::LinePreviewColorPreset::Indigo: return "indigo";
    default: return "subtleGraphite";
  }
}

PageValue workspace_object(const protocol::WorkspaceConfig& ws) {
  PageValue gestures = PageValue::object();
  gestures.set("oneFingerHoldPencil", finger_hold_page_name(ws.magic_gestures.one_finger_hold_pencil));
  gestures.set("threeFingerTap", tap_page_name(ws.magic_gestures.three_finger_tap));
  gestures.set("twoFingerHoldPencil", finger_hold_page_name(ws.magic_gestures.two_finger_hold_pencil));
  gestures.set("twoFingerPanZoomEnabled", ws.magic_gestures.two_finger_pan_zoom_enabled);
  gestures.set("twoFingerTap", tap_page_name(ws.magic_gestures.two_finger_tap));
  PageValue visibility = PageValue::object();
  visibility.set("showHoldModifiers", ws.sidebar_visibility.show_hold_modifiers);
  visibility.set("showQuickKeys", ws.sidebar_visibility.show_quick_keys);
  visibility.set("showSidebar", ws.sidebar_visibility.show_sidebar);
  visibility.set("showSoftKeyboard", ws.sidebar_visibility.show_soft_keyboard);
  PageValue o = PageValue::object();
  o.set("magicGestures", std::move(gestures));
  o.set("pencilDoubleTap", pencil_action_page_name(ws.pencil_double_tap));
  o.set("pencilSqueeze", pencil_action_page_name(ws.pencil_squeeze));
  o.set("profiles", profiles_to_json(ws.profiles));
  o.set("showPerformanceOverlay", ws.show_performance_overlay);
  o.set("sidebarButtonStyle", sidebar_button_style_page_name(ws.sidebar_button_style));
  o.set("sidebarVisibility", std::move(visibility));
  return o;
}

}  // namespace

PageValue settings_object(const BridgeRecord& r) {
  const HostSettings& s = r.settings;
  PageValue o = PageValue::object();
  o.set("autoStartSession", s.auto_start_session);
  o.set("colorProfile", page_color_profile(s.color_profile));
  o.set("customPressurePoints", pressure_points_to_json(s.custom_pressure_points));
  o.set("displayMode", page_display_mode(s.display_mode));
  o.set("extendOrientation", settings_json::name_of(s.extend_orientation));
  o.set("hideCursorWhileDrawing", s.hide_cursor_while_drawing);
  o.set("linePreviewColor", page_line_preview_color(s.line_preview_color));
  o.set("linePreviewEnabled", s.line_preview_enabled);
  o.set("linePreviewFadeMs", static_cast<std::uint64_t>(s.line_preview_fade_ms));
  o.set("linePreviewWidthPt", s.line_preview_width_pt);
  o.set("mirrorFitMode", settings_json::name_of(s.mirror_fit_mode));
  o.set("pencilLoadFailed", s.pencil_shortcuts_load_failed);
  o.set("pencilRevision", r.pencil_shortcuts_revision);
  o.set("pencilShortcuts", page_value_or_empty(protocol::write_pencil_shortcuts(s.pencil_shortcuts)));
  o.set("pressurePreset", settings_json::name_of(s.pressure_preset));
  o.set("qualityMode", page_quality_mode(s.quality_mode));
  o.set("selectedDisplayUUID", s.selected_display_uuid);
  o.set("strokeSmoothing", s.stroke_smoothing);
  o.set("workspaceConfig", workspace_object(s.workspace_config));
  return o;
}

PageValue state_snapshot(const BridgeRecord& r) {
  PageValue o = PageValue::object();
  o.set("activeBitrateMbps", quality_bitrate_mbps(r.settings.quality_mode));
  PageValue app = PageValue::object();
  app.set("build", "5");
  app.set("copyright", kCopyright);
  app.set("developer", "Vantor Studio LLC");
  app.set("name", "Slatewing Orlen");
  app.set("version", "1.0.1");
  o.set("appInfo", std::move(app));
  o.set("displays", displays_to_json(r.displays));
  o.set("isReconfiguringPipeline", r.is_reconfiguring_pipeline);
  o.set("launchAtLogin", r.settings.launch_at_login);
  o.set("launchAtLoginNote", "");
  o.set("matchedProfileID", protocol::lookup_profile(r.foreground_app, r.settings.workspace_config.profiles).id);
  o.set("mirrorZoomFactor", r.mirror_zoom_factor);
  o.set("pencilCatalog", r.catalog_json);
  PageValue languages = PageValue::array();
  for (const auto& l : r.preferred_languages) languages.push(l);
  o.set("preferredLanguages", std::move(languages));
  o.set("settings", settings_object(r));
  o.set("updateState", update_state_to_json(r.update));
  add_status_members(r, o);
  return o;
}

PageValue telemetry_object(const BridgeRecord& r) {
  const auto& t = r.telemetry;
  PageValue o = PageValue::object();
  o.set("droppedVideoFrames", t.dropped_video_frames);
  o.set("encodedFrameCount", t.encoded_frame_count);
  o.set("hasPostEventAccess", true);
  o.set("isAXTrusted", true);
  o.set("lastMappedPressure", static_cast<double>(t.last_mapped_pressure));
  o.set("lastPressure", static_cast<double>(t.last_pressure));
  o.set("lastRollDeg", t.last_roll_deg);
  o.set("penPacketCount", t.pen_packet_count);
  return o;
}

std::string diagnostics_text(const BridgeRecord& r) {
  const HostSettings& s = r.settings;
  const auto line = [](std::string& out, std::string_view text) {
    out += text;
    out += "\r\n";
  };
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::string out;
  line(out, "Slatewing Orlen Diagnostics (Windows 11)");
  line(out, "Version: 1.0.1 (5)");
  line(out, "Connection: " + std::string(connection_state_name(r.connection_state)));
  line(out, "SessionPhase: " + std::string(session_phase_name(r.session_phase)));
  line(out, std::string("ExtendDriverInstalled: ") + (!r.extend_driver_installed ? "unknown" : *r.extend_driver_installed ? "true" : "false"));
  line(out, "SessionIssue: " + std::string(r.session_issue ? session_issue_code(r.session_issue->kind) : "none"));
  line(out, "Ports: 24360 / 24361");
  line(out, "AttachedUSBDevices: " + n(r.attached_device_count));
  line(out, "DeviceModel: " + r.connected_device_model.value_or("none"));
  line(out, "DisplayMode: " + std::string(display_mode_name(s.display_mode)));
  line(out, "ExtendOrientation: " + std::string(settings_json::name_of(s.extend_orientation)));
  line(out, "MirrorFitMode: " + std::string(settings_json::name_of(s.mirror_fit_mode)));
  line(out, "Quality: " + std::string(quality_mode_name(s.quality_mode)) + " (" +
                std::to_string(quality_bitrate_mbps(s.quality_mode)) + " Mbps)");
  line(out, "ColorProfile: " + std::string(color_profile_name(s.color_profile)));
  line(out, "Displays: " + n(r.displays.size()));
  line(out, "EncodedFrames: " + n(r.telemetry.encoded_frame_count));
  line(out, "DroppedFrames: " + n(r.telemetry.dropped_video_frames));
  line(out, "PenPackets: " + n(r.telemetry.pen_packet_count));
  line(out, "Status: " + (r.session_issue && r.session_issue->detail ? *r.session_issue->detail : r.status_note));
  return out;
}

}  // namespace slatewing::host
