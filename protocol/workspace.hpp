#pragma once
// The workspace: everything the tablet shows and does around the streamed
// picture (sidebar quick keys, finger gestures, pencil double tap and
// squeeze), with the per-application shortcut profiles and their lookup.
// All records are plain values; copying one copies its texts and lists.
//
// Key codes are macOS virtual key codes (u16, kNoKey = none); modifier sets
// are u32 bit sets (kCommand | kShift ...), stored unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace slatewing::protocol {

inline constexpr std::uint16_t kNoKey = 65535;
inline constexpr std::uint32_t kCommand = 1, kShift = 2, kOption = 4, kControl = 8, kSpace = 16;

// The cases of the workspace enumerations. Cases without data are empty
// structs; one case type may serve several enumerations.
namespace actions {
struct ToggleSidebar { bool operator==(const ToggleSidebar&) const = default; };
struct Undo { bool operator==(const Undo&) const = default; };
struct Redo { bool operator==(const Redo&) const = default; };
struct ToggleEraserBrush { bool operator==(const ToggleEraserBrush&) const = default; };
struct Eyedropper { bool operator==(const Eyedropper&) const = default; };
struct ToggleMoveAndZoom { bool operator==(const ToggleMoveAndZoom&) const = default; };
struct Disabled { bool operator==(const Disabled&) const = default; };
// A key chord with a caption; key_code kNoKey carries no key.
struct CustomShortcut {
  std::uint16_t key_code = kNoKey;
  std::uint32_t modifiers = 0;
  std::string label;
  bool operator==(const CustomShortcut&) const = default;
};
// Holds a modifier set down while the fingers stay.
struct HoldModifier {
  std::uint32_t modifiers = 0;
  bool operator==(const HoldModifier&) const = default;
};
struct HoldKey {
  std::uint16_t key_code = kNoKey;
  std::uint32_t modifiers = 0;
  std::string label;
  bool operator==(const HoldKey&) const = default;
};
// One chord toggles between eraser and brush.
struct SingleKeyToggle {
  std::uint16_t key_code = 0;
  std::uint32_t modifiers = 0;
  bool operator==(const SingleKeyToggle&) const = default;
};
// One chord selects the brush, the other the eraser.
struct DualKeySwap {
  std::uint16_t brush_key_code = 0;
  std::uint32_t brush_modifiers = 0;
  std::uint16_t eraser_key_code = 0;
  std::uint32_t eraser_modifiers = 0;
  bool operator==(const DualKeySwap&) const = default;
};
}  // namespace actions

// Cases in declaration order (the variant index is the case's ordinal).
using PencilProAction = std::variant<actions::ToggleSidebar, actions::Undo, actions::Redo, actions::ToggleEraserBrush,
                                     actions::Eyedropper, actions::ToggleMoveAndZoom, actions::CustomShortcut>;
using MagicGestureBinding =
    std::variant<actions::Disabled, actions::Undo, actions::Redo, actions::ToggleSidebar, actions::CustomShortcut>;
using FingerHoldAction = std::variant<actions::Disabled, actions::HoldModifier, actions::HoldKey>;
using EraserSwitchMode = std::variant<actions::SingleKeyToggle, actions::DualKeySwap>;

enum class SidebarDockSide : std::uint8_t { Left, Right };
enum class SidebarButtonStyle : std::uint8_t { IconOnly, TextOnly, IconAndText };

struct QuickKeyAction {
  std::string id;           // e.g. "krita.undo"
  std::string label;        // caption on the key
  std::string symbol_name;  // icon name
  std::uint16_t key_code = kNoKey;
  std::uint32_t modifiers = 0;
  bool operator==(const QuickKeyAction&) const = default;
};

struct ShortcutProfile {
  std::string id;  // "general" marks the fallback profile
  std::string name;
  std::vector<std::string> bundle_id_patterns;  // application identifiers that select it
  std::vector<QuickKeyAction> quick_keys;       // display order
  std::optional<std::uint16_t> brush_key_code;
  std::optional<std::uint16_t> eraser_key_code;
  std::optional<std::uint16_t> eyedropper_key_code;
  EraserSwitchMode eraser_switch_mode = actions::DualKeySwap{11, 0, 14, 0};
  bool operator==(const ShortcutProfile&) const = default;
};

struct MagicGestureConfig {
  MagicGestureBinding two_finger_tap = actions::Undo{};
  MagicGestureBinding three_finger_tap = actions::Redo{};
  bool two_finger_pan_zoom_enabled = true;
  FingerHoldAction one_finger_hold_pencil = actions::HoldModifier{kOption};
  FingerHoldAction two_finger_hold_pencil = actions::HoldModifier{kShift};
  bool operator==(const MagicGestureConfig&) const = default;
};

struct SidebarVisibilityConfig {
  bool show_sidebar = true;
  bool show_hold_modifiers = true;
  bool show_quick_keys = true;
  bool show_soft_keyboard = true;
  bool operator==(const SidebarVisibilityConfig&) const = default;
};

// Member initialisers are the default workspace except `profiles`, which
// default_profiles() fills with the built-in profiles.
struct WorkspaceConfig {
  // Absent, or cleaned by normalize_host_name (workspace_records.hpp): every
  // operation that stores a host name cleans it first.
  std::optional<std::string> host_name;
  std::vector<ShortcutProfile> profiles;  // order decides ties in lookup_profile
  MagicGestureConfig magic_gestures;
  PencilProAction pencil_double_tap = actions::ToggleEraserBrush{};
  PencilProAction pencil_squeeze = actions::ToggleSidebar{};
  SidebarButtonStyle sidebar_button_style = SidebarButtonStyle::IconOnly;
  SidebarVisibilityConfig sidebar_visibility;
  SidebarDockSide sidebar_dock_side = SidebarDockSide::Left;
  bool show_performance_overlay = false;
  bool operator==(const WorkspaceConfig&) const = default;
};

// The five built-in profiles (krita, blender, photoshop, csp, general),
// built afresh on every call.
std::vector<ShortcutProfile> builtin_profiles();

// The default workspace: the built-in profiles and the defaults above.
WorkspaceConfig default_profiles();

// The built-in profile whose id equals `id` byte for byte.
std::optional<ShortcutProfile> builtin_profile(std::string_view id);

// The profile for an application identifier: an exact pattern match anywhere
// beats a prefix match; then the first "general" profile of the list; then
// the built-in "general" profile. Matching ignores case (full Unicode lower
// case) and white space around the identifier.
ShortcutProfile lookup_profile(std::string_view app_id, const std::vector<ShortcutProfile>& profiles);

// True when an application identifier or an executable path/name names a
// web browser.
bool is_browser(std::string_view text);

}  // namespace slatewing::protocol
