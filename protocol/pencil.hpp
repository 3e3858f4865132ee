#pragma once
// Pencil shortcuts: what the pencil's squeeze and double tap do, globally and
// per foreground application (scenarios), the built-in catalog they start from,
// and the rules that decide whether a set of shortcuts may be used or stored.
//
// Records are plain values. Reading never validates; validation never reads:
// a document that parses can still be refused by validate_pencil_shortcuts.
// The JSON forms live in protocol/pencil_json.hpp, the built-in catalog and
// the defaults made from it in protocol/pencil_catalog.hpp, matching and
// gesture resolution in protocol/pencil_match.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/workspace.hpp"

namespace slatewing::protocol {

// One key with its modifiers. The tablet's key-code space; a pencil chord may
// only use keys up to 127 and the four modifier bits Command 1, Shift 2,
// Option 4, Control 8 (Space is not allowed), which validation enforces.
struct PencilChord {
  std::uint16_t key_code = 0;
  std::uint32_t modifiers = 0;

  friend bool operator==(const PencilChord&, const PencilChord&) = default;
};

inline constexpr std::uint16_t kPencilMaxKeyCode = 127;
inline constexpr std::uint32_t kPencilMaxModifiers = 15;

enum class PencilBindingType : std::uint8_t { builtin = 0, key = 1, alternate = 2 };

// The built-in actions a binding can name. Kept apart from the PencilAction
// control message, which only reports that a gesture happened.
enum class PencilBuiltinAction : std::uint8_t {
  toggleEraserBrush = 0,
  toggleSidebar = 1,
  undo = 2,
  redo = 3,
  eyedropper = 4,
  toggleMoveAndZoom = 5,
  disabled = 6,
};

enum class PencilScenarioKind : std::uint8_t { app = 0, web = 1 };

// The words used in every JSON form, in declaration order.
inline constexpr std::string_view kPencilBindingTypeNames[] = {"builtin", "key", "alternate"};
inline constexpr std::string_view kPencilBuiltinActionNames[] = {
    "toggleEraserBrush", "toggleSidebar", "undo", "redo", "eyedropper", "toggleMoveAndZoom", "disabled"};
inline constexpr std::string_view kPencilScenarioKindNames[] = {"app", "web"};

std::string_view pencil_binding_type_name(PencilBindingType type) noexcept;
std::string_view pencil_builtin_action_name(PencilBuiltinAction action) noexcept;
std::string_view pencil_scenario_kind_name(PencilScenarioKind kind) noexcept;

// What one gesture does. `keys` absent and `keys` empty are different things
// (a builtin binding with an empty list is invalid).
struct PencilBinding {
  PencilBindingType type = PencilBindingType::builtin;
  std::optional<PencilBuiltinAction> action;
  std::optional<std::vector<PencilChord>> keys;

  friend bool operator==(const PencilBinding&, const PencilBinding&) = default;
};

PencilBinding builtin_binding(PencilBuiltinAction action);

// One application (kind app) or web application inside a browser (kind web).
struct PencilScenario {
  std::string id;
  std::string name;
  PencilScenarioKind kind = PencilScenarioKind::app;
  bool enabled = true;
  std::vector<std::string> patterns;
  std::optional<std::vector<std::string>> win_exe;
  std::optional<bool> legacy_prefix;
  std::optional<PencilBinding> squeeze;
  std::optional<PencilBinding> double_tap;

  friend bool operator==(const PencilScenario&, const PencilScenario&) = default;
};

// The whole user configuration, stored in "pencil-shortcuts.json".
struct PencilShortcuts {
  std::uint32_t version = 1;
  PencilBinding squeeze;
  PencilBinding double_tap;
  std::vector<PencilScenario> scenarios;

  friend bool operator==(const PencilShortcuts&, const PencilShortcuts&) = default;
};

// The built-in catalog ("pencil-scenarios.json"): `defaults` must stay in
// every configuration (by id) and seed the defaults; `templates` are offered
// by the editor when the user adds an application.
struct PencilCatalog {
  std::vector<PencilScenario> defaults;
  std::vector<PencilScenario> templates;

  friend bool operator==(const PencilCatalog&, const PencilCatalog&) = default;
};

// A running program offered to the editor for a new scenario.
struct RunningApp {
  std::string name;
  std::vector<std::string> win_exe;

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// --- validation (true or false, no reason; the caller words the refusal)

// 1 to 256 Unicode scalar values, valid UTF-8, not changed by trimming Unicode
// white space, no character U+0000..U+001F or U+007F..U+009F.
bool valid_pencil_text(std::string_view text) noexcept;
// Every entry valid and no two byte-for-byte equal; an empty list passes.
bool valid_pencil_text_list(std::span<const std::string> texts);
// builtin: action, no keys; key: no action, one chord; alternate: no action,
// two chords; every chord within key code 127 and modifiers 15.
bool valid_pencil_binding(const PencilBinding& binding) noexcept;
bool validate_pencil_scenario(const PencilScenario& scenario);
// Version 1, valid global bindings, valid scenarios with unique ids, and every
// id of the catalog's defaults present. The bridge checks page saves with it.
bool validate_pencil_shortcuts(const PencilShortcuts& shortcuts, const PencilCatalog& catalog);

// --- conversions

// The binding a workspace pencil action stands for; the bridge stores it as
// the global squeeze or double tap. A custom shortcut without a key is
// `disabled`; otherwise its one chord (the label is dropped).
PencilBinding binding_from_pencil_pro_action(const PencilProAction& action);

}  // namespace slatewing::protocol
