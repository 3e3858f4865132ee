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

// The same fields as the host model; only the JSON spelling of its
// enumerations differs (workspace_json_detail::wire_magic_gesture_config).
using SwiftWireMagicGestureConfig = MagicGestureConfig;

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

SwiftWireWorkspaceConfig workspace_to_wire(const WorkspaceConfig& workspace);
// The tablet form of the default workspace: the defaults of the reader.
SwiftWireWorkspaceConfig default_wire_workspace();

// Compact JSON of workspace_to_wire(workspace). Writing to memory does not
// fail; the result type keeps a writer error distinct for callers.
json::Result<std::string> encode_workspace_json(const WorkspaceConfig& workspace);
// Compact JSON of a tablet-form record as it stands.
std::string workspace_json(const SwiftWireWorkspaceConfig& wire);

// The tablet form nests at most 127 levels: a value 128 levels deep fails
// with "recursion limit exceeded" (the stored forms allow 128).
inline constexpr std::size_t kWorkspaceJsonMaxDepth = 127;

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

constexpr auto wire_pencil_pro_action =
    pencil_pro_action_codec("SwiftWirePencilProAction", json::EnumStyle::Object,
                            custom_shortcut_fields("struct variant SwiftWirePencilProAction::CustomShortcut"));

constexpr auto wire_magic_gesture_binding =
    magic_gesture_binding_codec("SwiftWireMagicGestureBinding", json::EnumStyle::Object,
                                custom_shortcut_fields("struct variant SwiftWireMagicGestureBinding::CustomShortcut"));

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

// The tablet's record of the gestures differs from the stored one only in
// how its enumerations are spelled.
constexpr auto wire_magic_gesture_config =
    magic_gesture_record("struct SwiftWireMagicGestureConfig", wire_magic_gesture_binding, wire_finger_hold_action);

}  // namespace workspace_json_detail

constexpr auto json_codec(json::type<SwiftWireShortcutProfile>) {
  namespace d = workspace_json_detail;
  return d::shortcut_profile_record<SwiftWireShortcutProfile>(
      "struct SwiftWireShortcutProfile", [](auto f) { return f.or_default().omit_when_absent(); },
      [](auto f) { return f.with(json::optional_of<EraserSwitchMode>(d::wire_eraser_switch_mode)).or_default(); });
}

constexpr auto json_codec(json::type<SwiftWireWorkspaceConfig>) {
  namespace d = workspace_json_detail;
  return d::workspace_record<SwiftWireWorkspaceConfig, &default_wire_workspace>(
      "struct SwiftWireWorkspaceConfig", d::wire_magic_gesture_config, d::wire_pencil_pro_action);
}

}  // namespace slatewing::protocol
