#pragma once
// JSON forms of the pencil shortcuts: the file "pencil-shortcuts.json", the
// values exchanged with the page, and the built-in catalog
// "pencil-scenarios.json" compiled into the program.
//
// Reading is strict about types and lenient about members: unknown keys are
// skipped, a repeated or missing required key is an error, a record may also
// be the positional array of its values, an enumeration may be its word or a
// one-key object {"word": null}. Reading never validates (see pencil.hpp).

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/pencil.hpp"

namespace slatewing::protocol {

// --- the file

// The whole text of "pencil-shortcuts.json": UTF-8 without a byte-order mark,
// one value, nothing after it but JSON white space, nesting at most 128.
Result<PencilShortcuts, json::Error> parse_pencil_shortcuts(std::string_view text);
// Pretty form: two-space indentation, members in declaration order, absent
// optional members left out, no line break after the closing brace.
std::string write_pencil_shortcuts(const PencilShortcuts& shortcuts);

// --- the catalog

// The catalog text as compiled into the program.
std::string_view builtin_pencil_catalog_text() noexcept;
// Reads a catalog from JSON text (same rules as the file).
Result<PencilCatalog, json::Error> parse_pencil_catalog_text(std::string_view text);
// The built-in catalog, read anew at every call; an empty catalog when the
// compiled-in text does not read. Never fails, reports nothing.
PencilCatalog parse_pencil_catalog();

// --- values exchanged with the page
//
// The page's payloads arrive as parsed values. They are read by the same
// strict record readers as the file (a value holds no repeated keys); values
// built here have their object members sorted by name.

Result<PencilShortcuts, json::Error> pencil_shortcuts_from_json(const nlohmann::json& value);
Result<PencilScenario, json::Error> pencil_scenario_from_json(const nlohmann::json& value);
Result<PencilBinding, json::Error> pencil_binding_from_json(const nlohmann::json& value);
Result<PencilChord, json::Error> pencil_chord_from_json(const nlohmann::json& value);

nlohmann::json pencil_shortcuts_to_json(const PencilShortcuts& shortcuts);
nlohmann::json scenarios_to_json(std::span<const PencilScenario> scenarios);
nlohmann::json pencil_binding_to_json(const PencilBinding& binding);
nlohmann::json pencil_catalog_to_json(const PencilCatalog& catalog);
nlohmann::json running_apps_to_json(std::span<const RunningApp> apps);

}  // namespace slatewing::protocol
