#include "protocol/pencil_catalog.hpp"

#include "embedded/pencil_catalog_files.hpp"
#include "protocol/pencil_json.hpp"

namespace slatewing::protocol {

std::string_view builtin_pencil_catalog_text() noexcept {
  const auto* file = embedded::find_file(embedded::pencil_catalog_files(), "pencil-scenarios.json");
  return file ? file->bytes : std::string_view{};
}

const PencilCatalog& parse_pencil_catalog() {
  static const PencilCatalog catalog = [] {
    auto read = parse_pencil_catalog_text(builtin_pencil_catalog_text());
    return read ? std::move(*read) : PencilCatalog{};
  }();
  return catalog;
}

bool validate_pencil_shortcuts_builtin(const PencilShortcuts& shortcuts) {
  return validate_pencil_shortcuts(shortcuts, parse_pencil_catalog());
}

PencilShortcuts default_pencil_shortcuts() {
  PencilShortcuts out;
  out.version = 1;
  out.squeeze = builtin_binding(PencilBuiltinAction::toggleSidebar);
  out.double_tap = builtin_binding(PencilBuiltinAction::toggleEraserBrush);
  out.scenarios = parse_pencil_catalog().defaults;
  return out;
}

}  // namespace slatewing::protocol
