/*
 * Translates in both directions between the protocol's variants and enumerations and the text the
 * page uses, and turns lists of records into page values. Parsing is strict: an unknown name gives
 * nullopt, so a caller can tell it from a valid "disabled". Writing never fails, because a value
 * without a name of its own falls back to a fixed one. The functions share no mutable state and
 * may be called in any order; the one table used both ways is the list of hold modifiers.
 */
#include "host/bridge/names.hpp"

#include "base/utf8.hpp"

namespace slatewing::host {

namespace a = protocol::actions;

// Compares the whole name exactly, so "Undo" or "undo " gives nullopt. A custom shortcut has no
// name here and cannot be produced by this function.
std::optional<protocol::PencilProAction> parse_pencil_action_name(std::string_view n) {
  if (n == "toggleSidebar") return a::ToggleSidebar{};
  if (n == "undo") return a::Undo{};
  if (n == "redo") return a::Redo{};
  if (n == "toggleEraserBrush") return a::ToggleEraserBrush{};
  if (n == "eyedropper") return a::Eyedropper{};
  if (n == "toggleMoveAndZoom") return a::ToggleMoveAndZoom{};
  return std::nullopt;
}

namespace {
// Read by name when parsing and by mask when writing, so one entry here serves both directions and
// the two cannot drift apart.
constexpr std::pair<std::string_view, std::uint32_t> kHoldModifiers[] = {
    {"command", protocol::kCommand}, {"shift", protocol::kShift}, {"option", protocol::kOption},
    {"control", protocol::kControl}, {"space", protocol::kSpace}};
}

std::optional<protocol::FingerHoldAction> parse_finger_hold_name(std::string_view n) {
  if (n == "disabled") return a::Disabled{};
  for (const auto& [name, mask] : kHoldModifiers)
    if (n == name) return a::HoldModifier{mask};
  // Differs from the Disabled result above: nullopt means the name was not understood, not that
  // the hold is switched off.
  return std::nullopt;
}

std::optional<protocol::MagicGestureBinding> parse_tap_name(std::string_view n) {
  if (n == "disabled") return a::Disabled{};
  if (n == "undo") return a::Undo{};
  if (n == "redo") return a::Redo{};
  if (n == "toggleSidebar") return a::ToggleSidebar{};
  return std::nullopt;
}

// The table is indexed by the variant's position, so its order must follow the alternatives of
// PencilProAction; reordering or adding one there means changing this list too. Index 1 gives
// "undo", and index 6 repeats "toggleEraserBrush". Parsing that fallback name gives a plain
// ToggleEraserBrush, so the name alone does not preserve a custom shortcut.
std::string_view pencil_action_page_name(const protocol::PencilProAction& action) noexcept {
  static constexpr std::string_view names[] = {"toggleSidebar", "undo",        "redo", "toggleEraserBrush",
                                               "eyedropper",    "toggleMoveAndZoom", "toggleEraserBrush"};
  return names[action.index()];
}

// Also indexed by variant position: 0 and 4 both read "disabled", and the order must match
// MagicGestureBinding.
std::string_view tap_page_name(const protocol::MagicGestureBinding& binding) noexcept {
  static constexpr std::string_view names[] = {"disabled", "undo", "redo", "toggleSidebar", "disabled"};
  return names[binding.index()];
}

// The mask must equal one entry exactly. Command with shift is 1 + 2 = 3, which matches no row and
// falls through to "disabled".
std::string_view finger_hold_page_name(const protocol::FingerHoldAction& action) noexcept {
  if (const auto* hold = std::get_if<a::HoldModifier>(&action))
    for (const auto& [name, mask] : kHoldModifiers)
      if (hold->modifiers == mask) return name;
  return "disabled";
}

std::string_view sidebar_button_style_page_name(protocol::SidebarButtonStyle style) noexcept {
  switch (style) {
    case protocol::SidebarButtonStyle::TextOnly: return "textOnly";
    case protocol::SidebarButtonStyle::IconAndText: return "iconAndText";
    default: return "iconOnly";
  }
}

namespace {
// Non-negative integers saturate at `max`; so does an integer written too
// large for 64 bits, which the reader can only hand over as a float. Every
// other value (negative, fraction, text, null) is 0.
std::uint64_t saturated(const PageValue& v, std::uint64_t max) {
  // The order matters: a value that fits 64 bits is capped here, and only one that does not is
  // tested for being too large. Both must come before the final 0.
  if (auto u = v.as_unsigned()) return std::min(*u, max);
  if (v.is_beyond_unsigned_range()) return max;
  return 0;
}
}  // namespace

std::optional<protocol::QuickKeyAction> quick_key_from_value(const PageValue& value) {
  const auto* id = value.find("id");
  const auto* label = value.find("label");
  const auto* symbol = value.find("symbolName");
  // The pointer tests come first so that a missing member is never dereferenced; a member that is
  // present but not text rejects the whole key.
  if (!id || !label || !symbol || !id->as_string() || !label->as_string() || !symbol->as_string()) return std::nullopt;
  const auto* key_code = value.find("keyCode");
  const auto* modifiers = value.find("modifiers");
  // Only presence is required of these two. A keyCode of null passes this test and becomes 0
  // below.
  if (!key_code || !modifiers) return std::nullopt;
  protocol::QuickKeyAction key;
  key.id = *id->as_string();
  key.label = *label->as_string();
  key.symbol_name = *symbol->as_string();
  // The cap makes the narrowing cast lossless: 70000 becomes 65535 instead of wrapping to 4464,
  // and -1 becomes 0.
  key.key_code = static_cast<std::uint16_t>(saturated(*key_code, 65535));
  key.modifiers = static_cast<std::uint32_t>(saturated(*modifiers, 4294967295u));
  return key;
}

PageValue quick_keys_to_json(std::span<const protocol::QuickKeyAction> keys) {
  PageValue list = PageValue::array();
  for (const auto& k : keys) {
    PageValue o = PageValue::object();
    o.set("id", k.id);
    // Widened to the 64-bit unsigned form that page numbers take; no value changes.
    o.set("keyCode", static_cast<std::uint64_t>(k.key_code));
    o.set("label", k.label);
    o.set("modifiers", static_cast<std::uint64_t>(k.modifiers));
    o.set("symbolName", k.symbol_name);
    list.push(std::move(o));
  }
  return list;
}

// Each profile carries its own nested key list, built by quick_keys_to_json; a profile without
// keys gets an empty array.
PageValue profiles_to_json(std::span<const protocol::ShortcutProfile> profiles) {
  PageValue list = PageValue::array();
  for (const auto& p : profiles) {
    PageValue o = PageValue::object();
    o.set("id", p.id);
    o.set("name", p.name);
    o.set("quickKeys", quick_keys_to_json(p.quick_keys));
    list.push(std::move(o));
  }
  return list;
}

PageValue pressure_points_to_json(std::span<const protocol::PressureControlPoint> points) {
  PageValue list = PageValue::array();
  for (const auto& p : points) {
    PageValue o = PageValue::object();
    o.set("x", p.x);  // the writer turns a non-finite number into null
    o.set("y", p.y);
    list.push(std::move(o));
  }
  return list;
}

PageValue displays_to_json(std::span<const BridgeDisplay> displays) {
  PageValue list = PageValue::array();
  for (const auto& d : displays) {
    PageValue o = PageValue::object();
    o.set("isMain", d.is_main);
    o.set("pixelHeight", static_cast<std::uint64_t>(d.pixel_height));
    o.set("pixelWidth", static_cast<std::uint64_t>(d.pixel_width));
    o.set("uuid", d.uuid);
    list.push(std::move(o));
  }
  return list;
}

std::string_view display_mode_name(protocol::DisplayMode mode) noexcept {
  return mode == protocol::DisplayMode::Extend ? "Extend" : "Mirror";
}
std::string_view quality_mode_name(protocol::QualityMode mode) noexcept {
  switch (mode) {
    case protocol::QualityMode::LowLatency: return "LowLatency";
    case protocol::QualityMode::HighDetail: return "HighDetail";
    default: return "Balanced";
  }
}
std::string_view color_profile_name(protocol::ColorProfile profile) noexcept {
  return profile == protocol::ColorProfile::SRgb ? "SRgb" : "DisplayP3";
}
// An empty text is still written as Some, so it stays distinct from an absent one.
std::string optional_text_name(const std::optional<std::string>& text) {
  return text ? "Some(" + utf8::quoted(*text) + ")" : "None";
}
int quality_bitrate_mbps(protocol::QualityMode mode) noexcept {
  switch (mode) {
    case protocol::QualityMode::LowLatency: return 25;
    case protocol::QualityMode::HighDetail: return 65;
    default: return 42;
  }
}

}  // namespace slatewing::host
