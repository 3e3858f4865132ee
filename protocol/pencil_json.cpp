#include "protocol/pencil_json.hpp"

#include <utility>
#include <vector>

namespace slatewing::protocol {

// One description per record serves the object form, the positional array
// form and the writer. Optional members read null or a missing key as absent
// and are left out when written.

constexpr auto json_codec(json::type<PencilBindingType>) {
  return json::names<PencilBindingType>("builtin", "key", "alternate");
}

constexpr auto json_codec(json::type<PencilBuiltinAction>) {
  return json::names<PencilBuiltinAction>("toggleEraserBrush", "toggleSidebar", "undo", "redo", "eyedropper",
                                          "toggleMoveAndZoom", "disabled");
}

constexpr auto json_codec(json::type<PencilScenarioKind>) {
  return json::names<PencilScenarioKind>("app", "web");
}

constexpr auto json_codec(json::type<PencilChord>) {
  return json::record<PencilChord>("struct PencilChord",                       //
                                   json::field("keyCode", &PencilChord::key_code),  //
                                   json::field("modifiers", &PencilChord::modifiers).or_default());
}

constexpr auto json_codec(json::type<PencilBinding>) {
  return json::record<PencilBinding>(
      "struct PencilBinding",  //
      json::field("type", &PencilBinding::type),
      json::field("action", &PencilBinding::action).or_default().omit_when_absent(),
      json::field("keys", &PencilBinding::keys).or_default().omit_when_absent());
}

constexpr auto json_codec(json::type<PencilScenario>) {
  return json::record<PencilScenario>(
      "struct PencilScenario",  //
      json::field("id", &PencilScenario::id), json::field("name", &PencilScenario::name),
      json::field("kind", &PencilScenario::kind), json::field("enabled", &PencilScenario::enabled),
      json::field("patterns", &PencilScenario::patterns).or_default(),
      json::field("winExe", &PencilScenario::win_exe).or_default().omit_when_absent(),
      json::field("legacyPrefix", &PencilScenario::legacy_prefix).or_default().omit_when_absent(),
      json::field("squeeze", &PencilScenario::squeeze).or_default().omit_when_absent(),
      json::field("doubleTap", &PencilScenario::double_tap).or_default().omit_when_absent());
}

constexpr auto json_codec(json::type<PencilShortcuts>) {
  return json::record<PencilShortcuts>(
      "struct PencilShortcuts",  //
      json::field("version", &PencilShortcuts::version), json::field("squeeze", &PencilShortcuts::squeeze),
      json::field("doubleTap", &PencilShortcuts::double_tap),
      json::field("scenarios", &PencilShortcuts::scenarios));
}

constexpr auto json_codec(json::type<PencilCatalog>) {
  return json::record<PencilCatalog>("struct PencilCatalog",  //
                                     json::field("defaults", &PencilCatalog::defaults),
                                     json::field("templates", &PencilCatalog::templates));
}

constexpr auto json_codec(json::type<RunningApp>) {
  return json::record<RunningApp>("struct RunningApp",  //
                                  json::field("name", &RunningApp::name),
                                  json::field("winExe", &RunningApp::win_exe));
}

Result<PencilShortcuts, json::Error> parse_pencil_shortcuts(std::string_view text) {
  return json::read<PencilShortcuts>(text);
}

std::string write_pencil_shortcuts(const PencilShortcuts& shortcuts) {
  return json::write(shortcuts, json::Style::Pretty);
}

Result<PencilCatalog, json::Error> parse_pencil_catalog_text(std::string_view text) {
  return json::read<PencilCatalog>(text);
}

namespace {

template <class T>
std::string list_to_json(std::span<const T> items) {
  json::Writer w;
  w.begin_array();
  for (const auto& item : items) json::codec_of<T>().write(w, item);
  w.end_array();
  return std::string(w.view());
}

}  // namespace

Result<PencilShortcuts, json::Error> pencil_shortcuts_from_json(std::string_view text) {
  return json::read<PencilShortcuts>(text);
}
Result<PencilScenario, json::Error> pencil_scenario_from_json(std::string_view text) {
  return json::read<PencilScenario>(text);
}
Result<PencilBinding, json::Error> pencil_binding_from_json(std::string_view text) {
  return json::read<PencilBinding>(text);
}
Result<PencilChord, json::Error> pencil_chord_from_json(std::string_view text) { return json::read<PencilChord>(text); }

std::string pencil_shortcuts_to_json(const PencilShortcuts& shortcuts) { return json::write(shortcuts); }
std::string scenarios_to_json(std::span<const PencilScenario> scenarios) { return list_to_json(scenarios); }
std::string pencil_binding_to_json(const PencilBinding& binding) { return json::write(binding); }
std::string pencil_catalog_to_json(const PencilCatalog& catalog) { return json::write(catalog); }
std::string running_apps_to_json(std::span<const RunningApp> apps) { return list_to_json(apps); }

}  // namespace slatewing::protocol
