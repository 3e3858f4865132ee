#pragma once
// The tablet's JSON form of the workspace: what the host sends in the
// workspace-configuration control message and reads back from the tablet.
// Enumeration values are tagged objects ({"undo":{}}, {"holdModifier":{"_0":4}});
// the sidebar styles are plain strings; QuickKeyAction and
// SidebarVisibilityConfig are written exactly as in the host model.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "protocol/workspace.hpp"
#include "protocol/workspace_records.hpp"

namespace slatewing::protocol {

// The tablet form's enumerations hold the same cases as the host model.
using SwiftWirePencilProAction = PencilProAction;
using SwiftWireMagicGestureBinding = MagicGestureBinding;
using SwiftWireFingerHoldAction = FingerHoldAction;
using SwiftWireEraserSwitchMode = EraserSwitchMode;

struct SwiftWireShortcutProfile {
  std::string id;
  std::string name;
  std::vector<std::string> bundle_id_patterns;
  std::vector<QuickKeyAction> quick_keys;
  std::optional<std::uint16_t> brush_key_code;
  std::optional<std::uint16_t> eraser_key_code;
  std::optional<std::uint16_t> eyedropper_key_code;
  std::optional<SwiftWireEraserSwitchMode> eraser_switch_mode;  // the tablet may send none
  bool operator==(const SwiftWireShortcutProfile&) const = default;
};

struct SwiftWireMagicGestureConfig {
  SwiftWireMagicGestureBinding two_finger_tap = actions::Undo{};
  SwiftWireMagicGestureBinding three_finger_tap = actions::Redo{};
  bool two_finger_pan_zoom_enabled = true;
  SwiftWireFingerHoldAction one_finger_hold_pencil = actions::HoldModifier{kOption};
  SwiftWireFingerHoldAction two_finger_hold_pencil = actions::HoldModifier{kShift};
  bool operator==(const SwiftWireMagicGestureConfig&) const = default;
};

struct SwiftWireWorkspaceConfig {
  std::optional<std::string> host_name;
  std::vector<SwiftWireShortcutProfile> profiles;
  SwiftWireMagicGestureConfig magic_gestures;
  SwiftWirePencilProAction pencil_double_tap = actions::ToggleEraserBrush{};
  SwiftWirePencilProAction pencil_squeeze = actions::ToggleSidebar{};
  SidebarButtonStyle sidebar_button_style = SidebarButtonStyle::IconOnly;
  SidebarVisibilityConfig sidebar_visibility;
  SidebarDockSide sidebar_dock_side = SidebarDockSide::Left;
  bool show_performance_overlay = false;
  bool operator==(const SwiftWireWorkspaceConfig&) const = default;
};

// Cleans a display name: drops control and invisible format characters,
// trims Unicode white space, keeps the first 64 code points and trims again;
// nothing left gives absent. Idempotent.
std::optional<std::string> normalize_host_name(const std::optional<std::string>& name);

// True when normalize_host_name(name) is absent.
bool host_name_is_absent(const std::optional<std::string>& name);

// Replaces the workspace's host name by normalize_host_name(name).
void set_host_name(WorkspaceConfig& workspace, const std::optional<std::string>& name);

SwiftWireWorkspaceConfig workspace_to_wire(const WorkspaceConfig& workspace);
// The tablet form of the default workspace: the defaults of the reader.
SwiftWireWorkspaceConfig default_wire_workspace();

// Compact JSON of workspace_to_wire(workspace). Writing to memory does not
// fail; the result type keeps a writer error distinct for callers.
json::Result<std::string> encode_workspace_json(const WorkspaceConfig& workspace);
// Compact JSON of a tablet-form record as it stands.
std::string workspace_json(const SwiftWireWorkspaceConfig& wire);

// Reads exactly one JSON value (white space only after it).
json::Result<SwiftWireWorkspaceConfig> decode_workspace_json(std::span<const std::uint8_t> bytes);
json::Result<SwiftWireWorkspaceConfig> decode_workspace_json(std::string_view text);

// Back to the host model; a tablet profile without an eraser switch mode
// gets the one its key codes imply.
ShortcutProfile profile_from_wire(SwiftWireShortcutProfile profile);
WorkspaceConfig workspace_from_wire(SwiftWireWorkspaceConfig wire);
json::Result<WorkspaceConfig> workspace_from_wire_json(std::span<const std::uint8_t> bytes);
json::Result<WorkspaceConfig> workspace_from_wire_json(std::string_view text);

// ---------------------------------------------------------------- codecs

namespace workspace_json_detail {

inline constexpr auto wire_custom_fields(const char* expecting) {
  return json::record<CustomShortcut>(expecting, json::field("keyCode", &CustomShortcut::key_code),
                                      json::field("modifiers", &CustomShortcut::modifiers),
                                      json::field("label", &CustomShortcut::label));
}

constexpr auto wire_pencil_pro_action = json::variant_enum<PencilProAction>(
    "SwiftWirePencilProAction", json::EnumStyle::Object, json::unit_case("toggleSidebar"), json::unit_case("undo"),
    json::unit_case("redo"), json::unit_case("toggleEraserBrush"), json::unit_case("eyedropper"),
    json::unit_case("toggleMoveAndZoom"),
    json::struct_case("customShortcut", wire_custom_fields("struct variant SwiftWirePencilProAction::CustomShortcut")));

constexpr auto wire_magic_gesture_binding = json::variant_enum<MagicGestureBinding>(
    "SwiftWireMagicGestureBinding", json::EnumStyle::Object, json::unit_case("disabled"), json::unit_case("undo"),
    json::unit_case("redo"), json::unit_case("toggleSidebar"),
    json::struct_case("customShortcut",
                      wire_custom_fields("struct variant SwiftWireMagicGestureBinding::CustomShortcut")));

constexpr auto wire_finger_hold_action = json::variant_enum<FingerHoldAction>(
    "SwiftWireFingerHoldAction", json::EnumStyle::Object, json::unit_case("disabled"),
    json::struct_case("holdModifier", json::record<HoldModifier>("struct variant SwiftWireFingerHoldAction::HoldModifier",
                                                                 json::field("_0", &HoldModifier::modifiers))),
    json::struct_case("holdKey", json::record<HoldKey>("struct variant SwiftWireFingerHoldAction::HoldKey",
                                                       json::field("keyCode", &HoldKey::key_code),
                                                       json::field("modifiers", &HoldKey::modifiers),
                                                       json::field("label", &HoldKey::label))));

constexpr auto wire_eraser_switch_mode = json::variant_enum<EraserSwitchMode>(
    "SwiftWireEraserSwitchMode", json::EnumStyle::Object,
    json::struct_case("singleKeyToggle",
                      json::record<SingleKeyToggle>("struct variant SwiftWireEraserSwitchMode::SingleKeyToggle",
                                                    json::field("keyCode", &SingleKeyToggle::key_code),
                                                    json::field("modifiers", &SingleKeyToggle::modifiers).or_default())),
    json::struct_case(
        "dualKeySwap",
        json::record<DualKeySwap>("struct variant SwiftWireEraserSwitchMode::DualKeySwap",
                                  json::field("brushKeyCode", &DualKeySwap::brush_key_code),
                                  json::field("brushModifiers", &DualKeySwap::brush_modifiers).or_default(),
                                  json::field("eraserKeyCode", &DualKeySwap::eraser_key_code),
                                  json::field("eraserModifiers", &DualKeySwap::eraser_modifiers).or_default())));

}  // namespace workspace_json_detail

constexpr auto json_codec(json::type<SwiftWireShortcutProfile>) {
  using P = SwiftWireShortcutProfile;
  namespace d = workspace_json_detail;
  return json::record<P>(
      "struct SwiftWireShortcutProfile",
      json::field("id", &P::id),
      json::field("name", &P::name),
      json::field("bundleIDPatterns", &P::bundle_id_patterns),
      json::field("quickKeys", &P::quick_keys),
      json::field("brushKeyCode", &P::brush_key_code).or_default().omit_when_absent(),
      json::field("eraserKeyCode", &P::eraser_key_code).or_default().omit_when_absent(),
      json::field("eyedropperKeyCode", &P::eyedropper_key_code).or_default().omit_when_absent(),
      json::field("eraserSwitchMode", &P::eraser_switch_mode)
          .with(json::optional_of<EraserSwitchMode>(d::wire_eraser_switch_mode))
          .or_default());
}

constexpr auto json_codec(json::type<SwiftWireMagicGestureConfig>) {
  using M = SwiftWireMagicGestureConfig;
  namespace d = workspace_json_detail;
  return json::record<M>(
      "struct SwiftWireMagicGestureConfig",
      json::field("twoFingerTap", &M::two_finger_tap).with(d::wire_magic_gesture_binding),
      json::field("threeFingerTap", &M::three_finger_tap).with(d::wire_magic_gesture_binding),
      json::field("twoFingerPanZoomEnabled", &M::two_finger_pan_zoom_enabled),
      json::field("oneFingerHoldPencil", &M::one_finger_hold_pencil).with(d::wire_finger_hold_action),
      json::field("twoFingerHoldPencil", &M::two_finger_hold_pencil).with(d::wire_finger_hold_action));
}

constexpr auto json_codec(json::type<SwiftWireWorkspaceConfig>) {
  using W = SwiftWireWorkspaceConfig;
  namespace d = workspace_json_detail;
  return json::record<W>(
             "struct SwiftWireWorkspaceConfig",
             json::field("hostName", &W::host_name)
                 .with(d::HostNameCodec{})
                 .or_default()
                 .omit_when(&d::host_name_is_absent_member),
             json::field("profiles", &W::profiles).or_default(),
             json::field("magicGestures", &W::magic_gestures).or_default(),
             json::field("pencilDoubleTap", &W::pencil_double_tap).with(d::wire_pencil_pro_action).or_default(),
             json::field("pencilSqueeze", &W::pencil_squeeze).with(d::wire_pencil_pro_action).or_default(),
             json::field("sidebarButtonStyle", &W::sidebar_button_style).or_default(),
             json::field("sidebarVisibility", &W::sidebar_visibility).or_default(),
             json::field("sidebarDockSide", &W::sidebar_dock_side).or_default(),
             json::field("showPerformanceOverlay", &W::show_performance_overlay).or_default())
      .defaults_from(&default_wire_workspace);
}

}  // namespace slatewing::protocol
