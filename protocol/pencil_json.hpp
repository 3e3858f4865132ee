#pragma once
// JSON forms of the pencil shortcuts: the file "pencil-shortcuts.json", the
// values exchanged with the page, and the catalog "pencil-scenarios.json".
//
// Reading is strict about types and lenient about members: unknown keys are
// skipped, a repeated or missing required key is an error, a record may also
// be the positional array of its values, an enumeration may be its word or a
// one-key object {"word": null}. Reading never validates (see pencil.hpp).

#include <span>
#include <string>
#include <string_view>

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

// Reads a catalog from JSON text (same rules as the file).
Result<PencilCatalog, json::Error> parse_pencil_catalog_text(std::string_view text);

// --- values exchanged with the page, as compact JSON text
//
// Read by the same strict record readers as the file; written with members in
// declaration order and absent optional members left out. The bridge turns
// them into its page values (which list members by name).

Result<PencilShortcuts, json::Error> pencil_shortcuts_from_json(std::string_view text);
Result<PencilScenario, json::Error> pencil_scenario_from_json(std::string_view text);
Result<PencilBinding, json::Error> pencil_binding_from_json(std::string_view text);
Result<PencilChord, json::Error> pencil_chord_from_json(std::string_view text);

std::string pencil_shortcuts_to_json(const PencilShortcuts& shortcuts);
std::string scenarios_to_json(std::span<const PencilScenario> scenarios);
std::string pencil_binding_to_json(const PencilBinding& binding);
std::string pencil_catalog_to_json(const PencilCatalog& catalog);
std::string running_apps_to_json(std::span<const RunningApp> apps);

}  // namespace slatewing::protocol
