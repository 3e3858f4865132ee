/*
 * Matches the foreground application against the scenario list and turns the chosen squeeze or
 * double-tap binding into a tablet action or a chord for the host to type. Both resolvers begin
 * with find_pencil_scenario and fall back to the global binding separately for each gesture, so a
 * scenario may override just one of the two. resolve_pencil_bindings keeps no state.
 * resolve_pencil_gesture keeps the alternation in the caller's PencilResolverState, which
 * pencil_context_changed clears once the foreground no longer fits the remembered context.
 */
#include "protocol/pencil_match.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace slatewing::protocol {
namespace {

std::string full_lower(std::string_view text) { return unicode::to_lower(text); }

// Folds A to Z only. Bytes of multi-byte UTF-8 characters pass unchanged, so two names differing
// in the case of a non-ASCII letter stay different.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The part after the last '\' or '/', trimmed; empty when the text ends in one.
std::string_view file_name(std::string_view text) {
  const auto slash = text.find_last_of("\\/");
  // Without a separator the whole text is the name; "C:\Tools\Paint.exe" becomes "Paint.exe".
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return utf8::trim(text);
}

// Either the id or the exe name may identify the browser, but a window title is required, since
// the patterns are looked for inside it.
bool web_matches(const PencilScenario& s, const PencilAppContext& app) {
  const bool browser = is_browser(app.app_id) || (app.exe_name && is_browser(*app.exe_name));
  if (!browser || !app.window_title) return false;
  const std::string title = full_lower(*app.window_title);
  return std::ranges::any_of(s.patterns, [&](const std::string& p) {
    // An empty pattern would be found in every title, so it is skipped.
    return !p.empty() && title.find(full_lower(p)) != std::string::npos;
  });
}

// Both sides are cut to the file name and lower-cased, so the entry "D:\Art\Paint.EXE" matches the
// exe name "paint.exe". The id is tried too because it can itself be an exe name. Entries without
// a file name are dropped.
bool exe_matches(const std::vector<std::string>& win_exe, const PencilAppContext& app) {
  std::vector<std::string> wanted;
  for (const auto& entry : win_exe) {
    const auto name = file_name(entry);
    if (!name.empty()) wanted.push_back(ascii_lower(name));
  }
  const auto matches = [&](std::string_view candidate) {
    const auto name = file_name(candidate);
    if (name.empty()) return false;
    return std::ranges::find(wanted, ascii_lower(name)) != wanted.end();
  };
  return (app.exe_name && matches(*app.exe_name)) || matches(app.app_id);
}

bool id_matches(const PencilScenario& s, const PencilAppContext& app) {
  const std::string id = full_lower(utf8::trim(app.app_id));
  if (id.empty()) return false;
  // In prefix mode the pattern "com.example" accepts the id "com.example.draw"; otherwise the
  // whole id must be equal. An empty pattern would be a prefix of every id.
  if (s.legacy_prefix.value_or(false)) {
    return std::ranges::any_of(s.patterns, [&](const std::string& p) {
      return !p.empty() && id.starts_with(full_lower(p));
    });
  }
  return std::ranges::any_of(s.patterns, [&](const std::string& p) { return full_lower(p) == id; });
}

// The reference points into the scenario or the shortcuts, so both must outlive its use.
const PencilBinding& squeeze_binding(const PencilScenario* s, const PencilShortcuts& shortcuts) {
  return s && s->squeeze ? *s->squeeze : shortcuts.squeeze;
}

const PencilBinding& double_tap_binding(const PencilScenario* s, const PencilShortcuts& shortcuts) {
  return s && s->double_tap ? *s->double_tap : shortcuts.double_tap;
}

// What the tablet does itself; every other gesture is reported to the host.
PencilProAction tablet_action(const PencilBinding& binding) {
  // A binding without an action equals neither value and falls through to the custom shortcut.
  if (binding.action == PencilBuiltinAction::toggleSidebar) return actions::ToggleSidebar{};
  if (binding.action == PencilBuiltinAction::toggleMoveAndZoom) return actions::ToggleMoveAndZoom{};
  return actions::CustomShortcut{kNoKey, 0, ""};
}

// The order matters for a swap: alternation starts at the first chord, so the eraser key is typed
// before the brush key.
std::vector<PencilChord> eraser_chords(const EraserSwitchMode& mode) {
  if (const auto* single = std::get_if<actions::SingleKeyToggle>(&mode)) {
    return {PencilChord{single->key_code, single->modifiers}};
  }
  const auto& swap = std::get<actions::DualKeySwap>(mode);
  return {PencilChord{swap.eraser_key_code, swap.eraser_modifiers},
          PencilChord{swap.brush_key_code, swap.brush_modifiers}};
}

std::optional<std::string> scenario_id(const PencilScenario* s) {
  return s ? std::optional<std::string>(s->id) : std::nullopt;
}

}  // namespace

bool scenario_matches(const PencilScenario& s, const PencilAppContext& app) {
  if (!s.enabled) return false;
  if (s.kind == PencilScenarioKind::web) return web_matches(s, app);
  // A miss in the exe list is not final; the id patterns still get their chance.
  if (s.win_exe && exe_matches(*s.win_exe, app)) return true;
  return id_matches(s, app);
}

const PencilScenario* find_pencil_scenario(std::span<const PencilScenario> scenarios, const PencilAppContext& app) {
  const PencilScenario* first_app = nullptr;
  for (const auto& s : scenarios) {
    // A web entry wins wherever it stands: a browser showing a listed web
    // application is handled by it even when the browser has an app entry.
    if (s.kind == PencilScenarioKind::web) {
      if (scenario_matches(s, app)) return &s;
    } else if (!first_app && scenario_matches(s, app)) {
      // The search goes on after an app match because a later web entry still takes precedence.
      first_app = &s;
    }
  }
  return first_app;
}

WorkspaceConfig resolve_pencil_bindings(const WorkspaceConfig& workspace, const PencilShortcuts& shortcuts,
                                        const PencilAppContext& app) {
  const PencilScenario* s = find_pencil_scenario(shortcuts.scenarios, app);
  WorkspaceConfig out = workspace;
  out.pencil_squeeze = tablet_action(squeeze_binding(s, shortcuts));
  out.pencil_double_tap = tablet_action(double_tap_binding(s, shortcuts));
  return out;
}

std::vector<PencilChord> binding_chords(const PencilBinding& binding, const ShortcutProfile& profile) {
  // A binding's action outranks its keys. With neither, the result is empty and nothing is typed.
  if (!binding.action) return binding.keys.value_or(std::vector<PencilChord>{});
  switch (*binding.action) {
    case PencilBuiltinAction::toggleEraserBrush:
      return eraser_chords(profile.eraser_switch_mode);
    case PencilBuiltinAction::undo:
      return {PencilChord{6, 1}};
    case PencilBuiltinAction::redo:
      return {PencilChord{6, 3}};
    case PencilBuiltinAction::eyedropper:
      return {PencilChord{profile.eyedropper_key_code.value_or(34), 0}};
    case PencilBuiltinAction::toggleSidebar:
    case PencilBuiltinAction::toggleMoveAndZoom:
    case PencilBuiltinAction::disabled:
      break;
  }
  return {};
}

void PencilResolverState::reset() noexcept {
  context.reset();
  toggled = {};
}

void pencil_context_changed(PencilResolverState& state, const PencilAppContext& app,
                            std::optional<std::uint32_t> process_id) {
  if (!state.context) return;
  const auto& known = *state.context;
  // The scenario is looked up in the remembered shortcuts, so a new window title counts only if it
  // selects another scenario.
  const bool same = known.process_id == process_id && known.app_id == app.app_id &&
                    known.exe_name == app.exe_name &&
                    scenario_id(find_pencil_scenario(known.shortcuts.scenarios, app)) == known.scenario_id;
  // The reset destroys the context that known refers to, so known must not be read afterwards.
  if (!same) state.reset();
}

std::optional<PencilChord> resolve_pencil_gesture(PencilResolverState& state, std::uint8_t action_kind,
                                                  std::uint8_t action_phase, const PencilShortcuts& shortcuts,
                                                  const PencilAppContext& app,
                                                  std::optional<std::uint32_t> process_id,
                                                  std::uint64_t session_value,
                                                  const std::vector<ShortcutProfile>& profiles) {
  // Other phases leave before the state is touched, so they cannot disturb the alternation.
  if (action_phase != kPencilGestureActPhase) return std::nullopt;
  const PencilScenario* s = find_pencil_scenario(shortcuts.scenarios, app);

  PencilResolverContext now{app.app_id, shortcuts, app.exe_name, scenario_id(s), process_id, session_value};
  if (!state.context || *state.context != now) {
    // s points into the caller's shortcuts, not into the moved copy, and stays valid below.
    state.context = std::move(now);
    state.toggled = {};
  }

  const bool squeeze = action_kind == 0;
  const PencilBinding& binding = squeeze ? squeeze_binding(s, shortcuts) : double_tap_binding(s, shortcuts);
  // An invalid scenario binding types nothing; the global one is not tried.
  if (!valid_pencil_binding(binding)) return std::nullopt;

  const auto chords = binding_chords(binding, lookup_profile(app.app_id, profiles));
  if (chords.empty()) return std::nullopt;
  if (chords.size() == 1) return chords.front();
  // Each gesture has its own flag, so a squeeze does not advance double tap. Repeated squeezes
  // give chords 0, 1, 0 and so on.
  bool& at_second = state.toggled[squeeze ? 0 : 1];
  const PencilChord chord = at_second ? chords[1] : chords[0];
  at_second = !at_second;
  return chord;
}

}  // namespace slatewing::protocol
