#include "protocol/pencil.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace slatewing::protocol {

std::string_view pencil_binding_type_name(PencilBindingType type) noexcept {
  return kPencilBindingTypeNames[static_cast<std::size_t>(type)];
}

std::string_view pencil_builtin_action_name(PencilBuiltinAction action) noexcept {
  return kPencilBuiltinActionNames[static_cast<std::size_t>(action)];
}

std::string_view pencil_scenario_kind_name(PencilScenarioKind kind) noexcept {
  return kPencilScenarioKindNames[static_cast<std::size_t>(kind)];
}

PencilBinding builtin_binding(PencilBuiltinAction action) {
  return PencilBinding{PencilBindingType::builtin, action, std::nullopt};
}

bool valid_pencil_text(std::string_view text) noexcept {
  if (text.empty() || utf8::trim(text).size() != text.size()) return false;
  std::size_t pos = 0, count = 0;
  while (pos < text.size()) {
    const auto cp = utf8::next(text, pos);
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
    if (++count > 256) return false;
  }
  return true;
}

namespace {

// Sorting views keeps the duplicate check n log n for hostile files.
template <class Range, class Key>
bool all_distinct(const Range& range, Key key) {
  std::vector<std::string_view> seen;
  seen.reserve(std::size(range));
  for (const auto& item : range) seen.push_back(key(item));
  std::ranges::sort(seen);
  return std::ranges::adjacent_find(seen) == seen.end();
}

}  // namespace

bool valid_pencil_text_list(std::span<const std::string> texts) {
  if (!std::ranges::all_of(texts, [](const std::string& t) { return valid_pencil_text(t); })) return false;
  return all_distinct(texts, [](const std::string& t) { return std::string_view(t); });
}

bool valid_pencil_binding(const PencilBinding& binding) noexcept {
  std::size_t wanted_keys = 0;
  switch (binding.type) {
    case PencilBindingType::builtin:
      if (!binding.action || binding.keys) return false;
      return true;
    case PencilBindingType::key:
      wanted_keys = 1;
      break;
    case PencilBindingType::alternate:
      wanted_keys = 2;
      break;
    default:
      return false;
  }
  if (binding.action || !binding.keys || binding.keys->size() != wanted_keys) return false;
  return std::ranges::all_of(*binding.keys, [](const PencilChord& c) {
    return c.key_code <= kPencilMaxKeyCode && c.modifiers <= kPencilMaxModifiers;
  });
}

bool validate_pencil_scenario(const PencilScenario& s) {
  if (!valid_pencil_text(s.id) || !valid_pencil_text(s.name)) return false;
  if (!valid_pencil_text_list(s.patterns)) return false;
  if (s.win_exe && !valid_pencil_text_list(*s.win_exe)) return false;
  const bool has_exe = s.win_exe && !s.win_exe->empty();
  if (s.patterns.empty() && (s.kind == PencilScenarioKind::web || !has_exe)) return false;
  if (s.squeeze && !valid_pencil_binding(*s.squeeze)) return false;
  if (s.double_tap && !valid_pencil_binding(*s.double_tap)) return false;
  return true;
}

bool validate_pencil_shortcuts(const PencilShortcuts& shortcuts, const PencilCatalog& catalog) {
  if (shortcuts.version != 1) return false;
  if (!valid_pencil_binding(shortcuts.squeeze) || !valid_pencil_binding(shortcuts.double_tap)) return false;
  const auto& list = shortcuts.scenarios;
  if (!std::ranges::all_of(list, [](const PencilScenario& s) { return validate_pencil_scenario(s); })) return false;
  const auto id_of = [](const PencilScenario& s) { return std::string_view(s.id); };
  if (!all_distinct(list, id_of)) return false;
  return std::ranges::all_of(catalog.defaults, [&](const PencilScenario& required) {
    return std::ranges::any_of(list, [&](const PencilScenario& s) { return s.id == required.id; });
  });
}

namespace {

struct BindingOfProAction {
  using A = PencilBuiltinAction;
  PencilBinding operator()(const actions::ToggleSidebar&) const { return builtin_binding(A::toggleSidebar); }
  PencilBinding operator()(const actions::Undo&) const { return builtin_binding(A::undo); }
  PencilBinding operator()(const actions::Redo&) const { return builtin_binding(A::redo); }
  PencilBinding operator()(const actions::ToggleEraserBrush&) const { return builtin_binding(A::toggleEraserBrush); }
  PencilBinding operator()(const actions::Eyedropper&) const { return builtin_binding(A::eyedropper); }
  PencilBinding operator()(const actions::ToggleMoveAndZoom&) const { return builtin_binding(A::toggleMoveAndZoom); }
  PencilBinding operator()(const actions::CustomShortcut& custom) const {
    if (custom.key_code == kNoKey) return builtin_binding(A::disabled);
    return PencilBinding{PencilBindingType::key, std::nullopt,
                         std::vector<PencilChord>{{custom.key_code, custom.modifiers}}};
  }
};

}  // namespace

PencilBinding binding_from_pencil_pro_action(const PencilProAction& action) {
  return std::visit(BindingOfProAction{}, action);
}

}  // namespace slatewing::protocol
