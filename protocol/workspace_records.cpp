#include "protocol/workspace_records.hpp"

#include "protocol/workspace_json.hpp"

namespace slatewing::protocol {

namespace workspace_json_detail {

json::Status HostNameCodec::read(json::Reader& r, std::optional<std::string>& out) const {
  const json::Token& t = r.peek();
  if (t.kind == json::TokenKind::String) {
    out = normalize_host_name(std::optional<std::string>(std::string(r.next().text)));
    return {};
  }
  out.reset();
  // Any other value (null, a number, a list...) means no host name, but it
  // must still be well-formed JSON.
  return r.skip_value();
}

void HostNameCodec::write(json::Writer& w, const std::optional<std::string>& v) const {
  auto cleaned = normalize_host_name(v);
  if (cleaned) w.string(*cleaned);
  else w.null();
}

bool host_name_is_absent_member(const std::optional<std::string>& v) { return host_name_is_absent(v); }

}  // namespace workspace_json_detail

json::Result<WorkspaceConfig> read_workspace_config(json::Reader& r) {
  return json::read<WorkspaceConfig>(r, json::codec_of<WorkspaceConfig>());
}
json::Result<ShortcutProfile> read_shortcut_profile(json::Reader& r) {
  return json::read<ShortcutProfile>(r, json::codec_of<ShortcutProfile>());
}
json::Result<QuickKeyAction> read_quick_key_action(json::Reader& r) {
  return json::read<QuickKeyAction>(r, json::codec_of<QuickKeyAction>());
}
json::Result<SidebarVisibilityConfig> read_sidebar_visibility(json::Reader& r) {
  return json::read<SidebarVisibilityConfig>(r, json::codec_of<SidebarVisibilityConfig>());
}
json::Result<MagicGestureConfig> read_magic_gesture_config(json::Reader& r) {
  return json::read<MagicGestureConfig>(r, json::codec_of<MagicGestureConfig>());
}
json::Result<PressureControlPoint> read_pressure_control_point(json::Reader& r) {
  return json::read<PressureControlPoint>(r, json::codec_of<PressureControlPoint>());
}
json::Result<PencilProAction> read_pencil_pro_action(json::Reader& r) {
  return json::read<PencilProAction>(r, stored_pencil_pro_action);
}
json::Result<SidebarButtonStyle> read_sidebar_button_style(json::Reader& r) {
  return json::read<SidebarButtonStyle>(r, json::codec_of<SidebarButtonStyle>());
}
json::Result<SidebarDockSide> read_sidebar_dock_side(json::Reader& r) {
  return json::read<SidebarDockSide>(r, json::codec_of<SidebarDockSide>());
}
json::Result<EraserSwitchMode> read_eraser_switch_mode(json::Reader& r) {
  return json::read<EraserSwitchMode>(r, stored_eraser_switch_mode);
}
json::Result<MagicGestureBinding> read_magic_gesture_binding(json::Reader& r) {
  return json::read<MagicGestureBinding>(r, stored_magic_gesture_binding);
}
json::Result<FingerHoldAction> read_finger_hold_action(json::Reader& r) {
  return json::read<FingerHoldAction>(r, stored_finger_hold_action);
}

}  // namespace slatewing::protocol
