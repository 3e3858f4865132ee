#include "protocol/workspace_records.hpp"

#include "base/utf8.hpp"

namespace slatewing::protocol {

namespace {

// Control characters and invisible format characters that would let a name
// look empty, reorder text or hide parts of it.
bool is_removed(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x605) || cp == 0x61C ||
         cp == 0x6DD || cp == 0x70F || cp == 0x890 || cp == 0x891 || cp == 0x8E2 || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

constexpr std::size_t kMaxHostNameChars = 64;

}  // namespace

std::optional<std::string> normalize_host_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string kept;
  kept.reserve(name->size());
  std::size_t pos = 0;
  const std::string_view in = *name;
  while (pos < in.size()) {
    const std::size_t at = pos;
    auto cp = utf8::next(in, pos);
    if (!cp) {
      // Not UTF-8: drop the byte rather than pass on something the tablet
      // cannot show.
      pos = at + 1;
      continue;
    }
    if (!is_removed(*cp)) kept.append(in.substr(at, pos - at));
  }
  std::string_view text = utf8::trim(kept);
  std::size_t count = 0, cut = 0;
  while (cut < text.size() && count < kMaxHostNameChars) {
    utf8::next(text, cut);
    ++count;
  }
  text = utf8::trim(text.substr(0, cut));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool host_name_is_absent(const std::optional<std::string>& name) { return !normalize_host_name(name).has_value(); }

void set_host_name(WorkspaceConfig& workspace, const std::optional<std::string>& name) {
  workspace.host_name = normalize_host_name(name);
}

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
