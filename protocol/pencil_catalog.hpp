#pragma once
// The built-in pencil catalog "pencil-scenarios.json", compiled into the
// program and read once, and what is made from it: the default shortcuts and
// validation against it. Above the records (pencil.hpp) and their JSON forms
// (pencil_json.hpp).

#include <string_view>

#include "protocol/pencil.hpp"

namespace slatewing::protocol {

// The catalog text as compiled into the program.
std::string_view builtin_pencil_catalog_text() noexcept;

// The built-in catalog; an empty catalog when the compiled-in text does not
// read. Never fails, reports nothing. The text cannot change while the
// program runs, so it is read on first use only.
const PencilCatalog& parse_pencil_catalog();

// validate_pencil_shortcuts against the built-in catalog. The settings store
// uses it at load and before every save.
bool validate_pencil_shortcuts_builtin(const PencilShortcuts& shortcuts);

// Version 1, squeeze toggleSidebar, double tap toggleEraserBrush, and the
// built-in catalog's defaults in catalog order (none when it does not read).
PencilShortcuts default_pencil_shortcuts();

}  // namespace slatewing::protocol
