#include "protocol/pencil_json.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded/pencil_catalog_files.hpp"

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

std::string_view builtin_pencil_catalog_text() noexcept {
  const auto* file = embedded::find_file(embedded::pencil_catalog_files(), "pencil-scenarios.json");
  return file ? file->bytes : std::string_view{};
}

Result<PencilCatalog, json::Error> parse_pencil_catalog_text(std::string_view text) {
  return json::read<PencilCatalog>(text);
}

PencilCatalog parse_pencil_catalog() {
  auto catalog = parse_pencil_catalog_text(builtin_pencil_catalog_text());
  return catalog ? std::move(*catalog) : PencilCatalog{};
}

namespace {

// Whether arrays and objects nest at most `limit` levels, counted without
// recursion: the serializer that turns the value into text recurses per level.
bool nested_within(const nlohmann::json& root, std::size_t limit) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return false;
    for (const auto& child : *v) todo.push_back({&child, depth + 1});
  }
  return true;
}

// A parsed value goes back through the one strict reader, so the page and the
// file obey exactly the same rules (the nesting limit checked first, as the
// reader would).
template <class T>
Result<T, json::Error> from_value(const nlohmann::json& value) {
  if (!nested_within(value, json::Reader::kMaxDepth)) return fail(json::Error{"recursion limit exceeded", 0, 0});
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(json::Error{"invalid value: text that is not UTF-8", 0, 0});
  }
  return json::read<T>(text);
}

// The DOM keeps object members sorted by name, which is what the page gets.
// Only text that is not UTF-8 can make the parse fail; that gives null.
nlohmann::json to_value(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? nlohmann::json() : value;
}

template <class T>
nlohmann::json list_to_value(std::span<const T> items) {
  json::Writer w;
  w.begin_array();
  for (const auto& item : items) json::codec_of<T>().write(w, item);
  w.end_array();
  return to_value(w.view());
}

}  // namespace

Result<PencilShortcuts, json::Error> pencil_shortcuts_from_json(const nlohmann::json& value) {
  return from_value<PencilShortcuts>(value);
}
Result<PencilScenario, json::Error> pencil_scenario_from_json(const nlohmann::json& value) {
  return from_value<PencilScenario>(value);
}
Result<PencilBinding, json::Error> pencil_binding_from_json(const nlohmann::json& value) {
  return from_value<PencilBinding>(value);
}
Result<PencilChord, json::Error> pencil_chord_from_json(const nlohmann::json& value) {
  return from_value<PencilChord>(value);
}

nlohmann::json pencil_shortcuts_to_json(const PencilShortcuts& shortcuts) { return to_value(json::write(shortcuts)); }
nlohmann::json scenarios_to_json(std::span<const PencilScenario> scenarios) { return list_to_value(scenarios); }
nlohmann::json pencil_binding_to_json(const PencilBinding& binding) { return to_value(json::write(binding)); }
nlohmann::json pencil_catalog_to_json(const PencilCatalog& catalog) { return to_value(json::write(catalog)); }
nlohmann::json running_apps_to_json(std::span<const RunningApp> apps) { return list_to_value(apps); }

}  // namespace slatewing::protocol
