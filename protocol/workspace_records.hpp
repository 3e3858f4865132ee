#pragma once
// The workspace records' field lists, described once for both JSON forms,
// and the stored (settings.json) form of them and of the pressure control
// point, read from the object and the positional array form and written.
// The tablet form (workspace_json.hpp) builds its records from the same
// lists and reuses QuickKeyAction, SidebarVisibilityConfig and the two
// sidebar enumerations from here unchanged.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "protocol/core.hpp"
#include "protocol/workspace.hpp"

namespace slatewing::protocol {

// Cleans a display name: drops control and invisible format characters,
// trims Unicode white space, keeps the first 64 code points and trims again;
// nothing left gives absent. Idempotent.
std::optional<std::string> normalize_host_name(const std::optional<std::string>& name);

// True when normalize_host_name(name) is absent.
bool host_name_is_absent(const std::optional<std::string>& name);

// Replaces the workspace's host name by normalize_host_name(name).
void set_host_name(WorkspaceConfig& workspace, const std::optional<std::string>& name);

namespace workspace_json_detail {
namespace json = slatewing::json;
using namespace actions;

// "hostName": null and non-text values read as absent, text is cleaned by
// normalize_host_name; written (cleaned) only when something remains.
struct HostNameCodec {
  json::Status read(json::Reader& r, std::optional<std::string>& out) const;
  void write(json::Writer& w, const std::optional<std::string>& v) const;
};
bool host_name_is_absent_member(const std::optional<std::string>& v);

// A chord with a caption, with the keys the tablet form and most stored
// records give it.
inline constexpr auto custom_shortcut_fields(const char* expecting) {
  return json::record<CustomShortcut>(expecting, json::field("keyCode", &CustomShortcut::key_code),
                                      json::field("modifiers", &CustomShortcut::modifiers),
                                      json::field("label", &CustomShortcut::label));
}

// The enumerations' cases; the forms differ in the names, in how a case is
// tagged and in the custom shortcut's keys.
template <class Custom>
constexpr auto pencil_pro_action_codec(const char* enum_name, json::EnumStyle style, Custom custom) {
  return json::variant_enum<PencilProAction>(
      enum_name, style, json::unit_case("toggleSidebar"), json::unit_case("undo"), json::unit_case("redo"),
      json::unit_case("toggleEraserBrush"), json::unit_case("eyedropper"), json::unit_case("toggleMoveAndZoom"),
      json::struct_case("customShortcut", custom));
}

template <class Custom>
constexpr auto magic_gesture_binding_codec(const char* enum_name, json::EnumStyle style, Custom custom) {
  return json::variant_enum<MagicGestureBinding>(enum_name, style, json::unit_case("disabled"),
                                                 json::unit_case("undo"), json::unit_case("redo"),
                                                 json::unit_case("toggleSidebar"),
                                                 json::struct_case("customShortcut", custom));
}

// The records' fields. `key_code` says how a form keeps an absent key code
// and `switch_mode` how it reads and writes the eraser switch mode.
template <class P, class KeyCode, class SwitchMode>
constexpr auto shortcut_profile_record(const char* expecting, KeyCode key_code, SwitchMode switch_mode) {
  return json::record<P>(expecting,
                         json::field("id", &P::id),
                         json::field("name", &P::name),
                         json::field("bundleIDPatterns", &P::bundle_id_patterns),
                         json::field("quickKeys", &P::quick_keys),
                         key_code(json::field("brushKeyCode", &P::brush_key_code)),
                         key_code(json::field("eraserKeyCode", &P::eraser_key_code)),
                         key_code(json::field("eyedropperKeyCode", &P::eyedropper_key_code)),
                         switch_mode(json::field("eraserSwitchMode", &P::eraser_switch_mode)));
}

template <class Binding, class Hold>
constexpr auto magic_gesture_record(const char* expecting, Binding binding, Hold hold) {
  using M = MagicGestureConfig;
  return json::record<M>(expecting,
                         json::field("twoFingerTap", &M::two_finger_tap).with(binding),
                         json::field("threeFingerTap", &M::three_finger_tap).with(binding),
                         json::field("twoFingerPanZoomEnabled", &M::two_finger_pan_zoom_enabled),
                         json::field("oneFingerHoldPencil", &M::one_finger_hold_pencil).with(hold),
                         json::field("twoFingerHoldPencil", &M::two_finger_hold_pencil).with(hold));
}

// Every key is optional: an absent one takes the value of `Defaults()`,
// which is made once and shared.
template <class W, auto Defaults, class Gestures, class Pencil>
constexpr auto workspace_record(const char* expecting, Gestures gestures, Pencil pencil) {
  return json::record<W>(
             expecting,
             json::field("hostName", &W::host_name)
                 .with(HostNameCodec{})
                 .or_default()
                 .omit_when(&host_name_is_absent_member),
             json::field("profiles", &W::profiles).or_default(),
             json::field("magicGestures", &W::magic_gestures).with(gestures).or_default(),
             json::field("pencilDoubleTap", &W::pencil_double_tap).with(pencil).or_default(),
             json::field("pencilSqueeze", &W::pencil_squeeze).with(pencil).or_default(),
             json::field("sidebarButtonStyle", &W::sidebar_button_style).or_default(),
             json::field("sidebarVisibility", &W::sidebar_visibility).or_default(),
             json::field("sidebarDockSide", &W::sidebar_dock_side).or_default(),
             json::field("showPerformanceOverlay", &W::show_performance_overlay).or_default())
      .defaults_from(&json::shared_value<Defaults>);
}

// Stored enumerations: a case without data is its name, a case with data a
// one-key object; the data's keys are spelled as the settings file has them.
constexpr auto stored_pencil_pro_action = pencil_pro_action_codec(
    "PencilProAction", json::EnumStyle::External,
    custom_shortcut_fields("struct variant PencilProAction::CustomShortcut"));

constexpr auto stored_magic_gesture_binding = magic_gesture_binding_codec(
    "MagicGestureBinding", json::EnumStyle::External,
    json::record<CustomShortcut>("struct variant MagicGestureBinding::CustomShortcut",
                                 json::field("key_code", &CustomShortcut::key_code),
                                 json::field("modifiers", &CustomShortcut::modifiers),
                                 json::field("label", &CustomShortcut::label)));

constexpr auto stored_finger_hold_action = json::variant_enum<FingerHoldAction>(
    "FingerHoldAction", json::EnumStyle::External, json::unit_case("disabled"),
    json::newtype_case("holdModifier", &HoldModifier::modifiers),
    json::struct_case("holdKey", json::record<HoldKey>("struct variant FingerHoldAction::HoldKey",
                                                       json::field("key_code", &HoldKey::key_code),
                                                       json::field("modifiers", &HoldKey::modifiers),
                                                       json::field("label", &HoldKey::label))));

constexpr auto stored_eraser_switch_mode = json::variant_enum<EraserSwitchMode>(
    "EraserSwitchMode", json::EnumStyle::External,
    json::struct_case("singleKeyToggle",
                      json::record<SingleKeyToggle>("struct variant EraserSwitchMode::SingleKeyToggle",
                                                    json::field("key_code", &SingleKeyToggle::key_code),
                                                    json::field("modifiers", &SingleKeyToggle::modifiers))),
    json::struct_case("dualKeySwap",
                      json::record<DualKeySwap>("struct variant EraserSwitchMode::DualKeySwap",
                                                json::field("brush_key_code", &DualKeySwap::brush_key_code),
                                                json::field("brush_modifiers", &DualKeySwap::brush_modifiers),
                                                json::field("eraser_key_code", &DualKeySwap::eraser_key_code),
                                                json::field("eraser_modifiers", &DualKeySwap::eraser_modifiers))));
}  // namespace workspace_json_detail

// Records found by json::codec_of<T>() (stored form).

constexpr auto json_codec(json::type<SidebarDockSide>) { return json::names<SidebarDockSide>("left", "right"); }
constexpr auto json_codec(json::type<SidebarButtonStyle>) {
  return json::names<SidebarButtonStyle>("iconOnly", "textOnly", "iconAndText");
}

constexpr auto json_codec(json::type<QuickKeyAction>) {
  return json::record<QuickKeyAction>("struct QuickKeyAction",
                                      json::field("id", &QuickKeyAction::id),
                                      json::field("label", &QuickKeyAction::label),
                                      json::field("symbolName", &QuickKeyAction::symbol_name),
                                      json::field("keyCode", &QuickKeyAction::key_code),
                                      json::field("modifiers", &QuickKeyAction::modifiers));
}

constexpr auto json_codec(json::type<SidebarVisibilityConfig>) {
  using V = SidebarVisibilityConfig;
  return json::record<V>("struct SidebarVisibilityConfig",
                         json::field("showSidebar", &V::show_sidebar).or_default(),
                         json::field("showHoldModifiers", &V::show_hold_modifiers).or_default(),
                         json::field("showQuickKeys", &V::show_quick_keys).or_default(),
                         json::field("showSoftKeyboard", &V::show_soft_keyboard).or_default());
}

constexpr auto json_codec(json::type<PressureControlPoint>) {
  return json::record<PressureControlPoint>("struct PressureControlPoint",
                                            json::field("x", &PressureControlPoint::x),
                                            json::field("y", &PressureControlPoint::y));
}

constexpr auto json_codec(json::type<ShortcutProfile>) {
  namespace d = workspace_json_detail;
  return d::shortcut_profile_record<ShortcutProfile>(
      "struct ShortcutProfile", [](auto f) { return f.default_in_object(); },
      [](auto f) { return f.with(d::stored_eraser_switch_mode); });
}

constexpr auto json_codec(json::type<MagicGestureConfig>) {
  namespace d = workspace_json_detail;
  return d::magic_gesture_record("struct MagicGestureConfig", d::stored_magic_gesture_binding,
                                 d::stored_finger_hold_action);
}

// A missing "profiles" gives the built-in profiles, while [] stays empty.
constexpr auto json_codec(json::type<WorkspaceConfig>) {
  namespace d = workspace_json_detail;
  return d::workspace_record<WorkspaceConfig, &default_profiles>(
      "struct WorkspaceConfig", json::codec_of<MagicGestureConfig>(), d::stored_pencil_pro_action);
}

// Readers of the settings file's records: each consumes exactly one value
// from `r` (white space may precede it) and stops just after it.
json::Result<WorkspaceConfig> read_workspace_config(json::Reader& r);
json::Result<ShortcutProfile> read_shortcut_profile(json::Reader& r);
json::Result<QuickKeyAction> read_quick_key_action(json::Reader& r);
json::Result<SidebarVisibilityConfig> read_sidebar_visibility(json::Reader& r);
json::Result<MagicGestureConfig> read_magic_gesture_config(json::Reader& r);
json::Result<PressureControlPoint> read_pressure_control_point(json::Reader& r);

// The stored enumerations, for records outside this file.
json::Result<PencilProAction> read_pencil_pro_action(json::Reader& r);
json::Result<SidebarButtonStyle> read_sidebar_button_style(json::Reader& r);
json::Result<SidebarDockSide> read_sidebar_dock_side(json::Reader& r);
json::Result<EraserSwitchMode> read_eraser_switch_mode(json::Reader& r);
json::Result<MagicGestureBinding> read_magic_gesture_binding(json::Reader& r);
json::Result<FingerHoldAction> read_finger_hold_action(json::Reader& r);

// The stored enumeration codecs, for use as a field's `.with(...)`.
inline constexpr const auto& stored_pencil_pro_action = workspace_json_detail::stored_pencil_pro_action;
inline constexpr const auto& stored_magic_gesture_binding = workspace_json_detail::stored_magic_gesture_binding;
inline constexpr const auto& stored_finger_hold_action = workspace_json_detail::stored_finger_hold_action;
inline constexpr const auto& stored_eraser_switch_mode = workspace_json_detail::stored_eraser_switch_mode;

}  // namespace slatewing::protocol
