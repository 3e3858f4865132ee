#include "host/bridge/settings_update.hpp"

#include <cmath>
#include <limits>

#include "host/bridge/status.hpp"

namespace slatewing::host {

namespace {

using protocol::DisplayMode;

const std::string* text_of(const PageValue& payload, std::string_view key) {
  const auto* v = payload.find(key);
  return v ? v->as_string() : nullptr;
}
std::optional<bool> bool_of(const PageValue& payload, std::string_view key) {
  const auto* v = payload.find(key);
  return v ? v->as_bool() : std::nullopt;
}
std::optional<double> number_of(const PageValue& payload, std::string_view key) {
  const auto* v = payload.find(key);
  return v ? v->as_number() : std::nullopt;
}
double clamp_to(double v, double lo, double hi) { return std::isnan(v) ? lo : std::min(std::max(v, lo), hi); }

template <class E, std::size_t N>
std::optional<E> one_of(const std::string* text, const std::string_view (&names)[N]) {
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i)
    if (*text == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

constexpr std::string_view kOrientations[] = {"auto", "landscape", "portrait"};
constexpr std::string_view kFitModes[] = {"fit", "fill"};
constexpr std::string_view kPresets[] = {"linear", "light", "standard", "firm", "custom"};
constexpr std::string_view kButtonStyles[] = {"iconOnly", "textOnly", "iconAndText"};

// Same binding type, action and chords (by key code and modifiers, in order).
bool same_binding(const protocol::PencilBinding& a, const protocol::PencilBinding& b) {
  return a.type == b.type && a.action == b.action && a.keys == b.keys;
}

// Stores a gesture's workspace action and, unless the shortcuts failed to
// load, keeps the global binding of that gesture in step; true when the
// pencil shortcuts changed.
bool apply_pencil_gesture(BridgeRecord& r, const PageValue& payload, std::string_view key,
                          protocol::PencilProAction protocol::WorkspaceConfig::*member,
                          protocol::PencilBinding protocol::PencilShortcuts::*global) {
  const auto* name = text_of(payload, key);
  auto action = name ? parse_pencil_action_name(*name) : std::nullopt;
  if (!action) return false;
  r.settings.workspace_config.*member = *action;
  if (r.settings.pencil_shortcuts_load_failed) return false;
  auto binding = protocol::binding_from_pencil_pro_action(*action);
  auto& current = r.settings.pencil_shortcuts.*global;
  if (same_binding(binding, current)) return false;
  current = std::move(binding);
  return true;
}

}  // namespace

std::vector<protocol::PressureControlPoint> collect_pressure_points(const PageValue& array) {
  std::vector<protocol::PressureControlPoint> points;
  const auto* items = array.as_array();
  if (!items) return points;
  for (const auto& item : *items) {
    const auto* x = item.find("x");
    const auto* y = item.find("y");
    const auto xv = x ? x->as_number() : std::nullopt;
    const auto yv = y ? y->as_number() : std::nullopt;
    if (xv && yv) points.push_back({protocol::clamp_unit(*xv), protocol::clamp_unit(*yv)});
  }
  return points;
}

void apply_settings_update(BridgeRecord& r, const PageValue& p, ActionOutcome& out) {
  HostSettings& s = r.settings;
  auto& ws = s.workspace_config;
  const DisplayMode mode_before = s.display_mode;
  const bool login_before = s.launch_at_login;
  const auto fit_before = s.mirror_fit_mode;
  const auto orientation_before = s.extend_orientation;
  const std::string display_before = s.selected_display_uuid;
  bool pencil_changed = false;

  if (auto v = bool_of(p, "launchAtLogin")) s.launch_at_login = *v;
  if (const auto* v = text_of(p, "displayMode")) s.display_mode = *v == "extend" ? DisplayMode::Extend : DisplayMode::Mirror;
  if (auto v = one_of<ExtendOrientation>(text_of(p, "extendOrientation"), kOrientations)) s.extend_orientation = *v;
  if (auto v = one_of<MirrorFitMode>(text_of(p, "mirrorFitMode"), kFitModes)) s.mirror_fit_mode = *v;
  if (const auto* v = text_of(p, "selectedDisplayUUID")) s.selected_display_uuid = *v;
  if (const auto* v = text_of(p, "qualityMode"))
    s.quality_mode = *v == "lowLatency"   ? protocol::QualityMode::LowLatency
                     : *v == "highDetail" ? protocol::QualityMode::HighDetail
                                          : protocol::QualityMode::Balanced;
  if (const auto* v = text_of(p, "colorProfile"))
    s.color_profile = *v == "sRGB" ? protocol::ColorProfile::SRgb : protocol::ColorProfile::DisplayP3;
  if (auto v = bool_of(p, "hideCursorWhileDrawing")) s.hide_cursor_while_drawing = *v;
  if (auto v = one_of<PressurePreset>(text_of(p, "pressurePreset"), kPresets)) {
    s.pressure_preset = *v;
    if (*v != PressurePreset::Custom) {
      const auto points = protocol::pressure_preset_points(static_cast<std::uint8_t>(*v));
      s.custom_pressure_points.assign(points.begin(), points.end());
    }
  }
  if (const auto* v = p.find("customPressurePoints"); v && v->is_array()) {
    auto points = collect_pressure_points(*v);
    if (points.size() >= 2) s.custom_pressure_points = std::move(points);
  }
  if (auto v = number_of(p, "strokeSmoothing")) s.stroke_smoothing = clamp_to(*v, 0.0, 1.0);
  if (auto v = bool_of(p, "linePreviewEnabled")) s.line_preview_enabled = *v;
  if (const auto* v = text_of(p, "linePreviewColor"))
    s.line_preview_color = *v == "cyan"     ? protocol::LinePreviewColorPreset::Cyan
                           : *v == "coral"  ? protocol::LinePreviewColorPreset::Coral
                           : *v == "indigo" ? protocol::LinePreviewColorPreset::Indigo
                                            : protocol::LinePreviewColorPreset::SubtleGraphite;
  if (auto v = number_of(p, "linePreviewWidthPt")) s.line_preview_width_pt = clamp_to(*v, 1.0, 6.0);
  if (auto v = number_of(p, "linePreviewFadeMs"))
    s.line_preview_fade_ms = static_cast<std::uint16_t>(clamp_to(std::round(*v), 30.0, 250.0));
  if (auto v = one_of<protocol::SidebarButtonStyle>(text_of(p, "sidebarButtonStyle"), kButtonStyles))
    ws.sidebar_button_style = *v;
  if (auto v = bool_of(p, "showSidebar")) ws.sidebar_visibility.show_sidebar = *v;
  if (auto v = bool_of(p, "showHoldModifiers")) ws.sidebar_visibility.show_hold_modifiers = *v;
  if (auto v = bool_of(p, "showQuickKeys")) ws.sidebar_visibility.show_quick_keys = *v;
  if (auto v = bool_of(p, "showSoftKeyboard")) ws.sidebar_visibility.show_soft_keyboard = *v;
  pencil_changed |= apply_pencil_gesture(r, p, "pencilDoubleTap", &protocol::WorkspaceConfig::pencil_double_tap,
                                         &protocol::PencilShortcuts::double_tap);
  pencil_changed |= apply_pencil_gesture(r, p, "pencilSqueeze", &protocol::WorkspaceConfig::pencil_squeeze,
                                         &protocol::PencilShortcuts::squeeze);
  auto& gestures = ws.magic_gestures;
  if (auto v = bool_of(p, "twoFingerPanZoomEnabled")) gestures.two_finger_pan_zoom_enabled = *v;
  if (const auto* v = text_of(p, "twoFingerTap"))
    if (auto tap = parse_tap_name(*v)) gestures.two_finger_tap = *tap;
  if (const auto* v = text_of(p, "threeFingerTap"))
    if (auto tap = parse_tap_name(*v)) gestures.three_finger_tap = *tap;
  if (const auto* v = text_of(p, "oneFingerHoldPencil"))
    if (auto hold = parse_finger_hold_name(*v)) gestures.one_finger_hold_pencil = *hold;
  if (const auto* v = text_of(p, "twoFingerHoldPencil"))
    if (auto hold = parse_finger_hold_name(*v)) gestures.two_finger_hold_pencil = *hold;
  if (auto v = bool_of(p, "autoStartSession")) s.auto_start_session = *v;
  if (auto v = bool_of(p, "showPerformanceOverlay")) ws.show_performance_overlay = *v;

  const bool target_changed = s.display_mode != mode_before || s.mirror_fit_mode != fit_before ||
                              s.selected_display_uuid != display_before;
  if (pencil_changed && save_pencil_shortcuts(r.settings_path, s)) {
    if (r.pencil_shortcuts_revision != std::numeric_limits<std::uint64_t>::max()) ++r.pencil_shortcuts_revision;
  }
  if (target_changed) r.mirror_zoom_factor = 1.0;
  if (s.display_mode != mode_before || text_of(p, "displayMode")) {
    apply_issue_update(r, issue_update::ClearIfKind{SessionIssueKind::DriverActivationFailed});
    apply_issue_update(r, issue_update::ClearIfKind{SessionIssueKind::MirrorFallback});
  } else if (s.extend_orientation != orientation_before) {
    apply_issue_update(r, issue_update::ClearIfKind{SessionIssueKind::DriverActivationFailed});
  }
  refresh_driver_status(r);
  if (s.launch_at_login != login_before) out.launch_at_login = s.launch_at_login;
  persist_settings(r);
  out.session_request = SessionRequest::SettingsChanged;
  out.events.push_back(snapshot_event(r));
}

}  // namespace slatewing::host
