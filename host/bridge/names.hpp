#pragma once
// The page's short names for pencil actions, finger holds and taps, how
// quick keys arrive from it, the lists the snapshot carries, and the names
// the host writes for its enumerations in diagnostics.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/page_value.hpp"
#include "host/settings/settings_file.hpp"
#include "protocol/workspace.hpp"

namespace slatewing::host {

// One monitor as the page sees it.
struct BridgeDisplay {
  std::string uuid;  // the display's identifier
  bool is_main = false;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  bool operator==(const BridgeDisplay&) const = default;
};

// "toggleSidebar", "undo", "redo", "toggleEraserBrush", "eyedropper",
// "toggleMoveAndZoom"; exact and case-sensitive ("disabled" is none).
std::optional<protocol::PencilProAction> parse_pencil_action_name(std::string_view name);
// "disabled", or one modifier: "command" 1, "shift" 2, "option" 4, "control" 8, "space" 16.
std::optional<protocol::FingerHoldAction> parse_finger_hold_name(std::string_view name);
// "disabled", "undo", "redo", "toggleSidebar".
std::optional<protocol::MagicGestureBinding> parse_tap_name(std::string_view name);

// The names written for the page, with their fallbacks: a custom pencil
// shortcut shows as "toggleEraserBrush", a custom tap as "disabled", a hold
// that is not exactly one of the five modifiers as "disabled".
std::string_view pencil_action_page_name(const protocol::PencilProAction& action) noexcept;
std::string_view tap_page_name(const protocol::MagicGestureBinding& binding) noexcept;
std::string_view finger_hold_page_name(const protocol::FingerHoldAction& action) noexcept;
std::string_view sidebar_button_style_page_name(protocol::SidebarButtonStyle style) noexcept;

// An element of updateQuickKeys: id, label and symbolName strings are
// required; keyCode and modifiers must be present. A non-negative integer is
// saturated to the field's width (an integer too large even for 64 bits
// saturates too); any other value reads as 0.
std::optional<protocol::QuickKeyAction> quick_key_from_value(const PageValue& value);

PageValue quick_keys_to_json(std::span<const protocol::QuickKeyAction> keys);
PageValue profiles_to_json(std::span<const protocol::ShortcutProfile> profiles);  // id, name, quickKeys
PageValue pressure_points_to_json(std::span<const protocol::PressureControlPoint> points);
PageValue displays_to_json(std::span<const BridgeDisplay> displays);

// Diagnostics and log names: "Mirror"/"Extend", "LowLatency"/"Balanced"/
// "HighDetail", "SRgb"/"DisplayP3"; an optional text as None or Some("...").
std::string_view display_mode_name(protocol::DisplayMode mode) noexcept;
std::string_view quality_mode_name(protocol::QualityMode mode) noexcept;
std::string_view color_profile_name(protocol::ColorProfile profile) noexcept;
std::string optional_text_name(const std::optional<std::string>& text);
// 25, 42, 65 Mbps by quality mode.
int quality_bitrate_mbps(protocol::QualityMode mode) noexcept;

}  // namespace slatewing::host
