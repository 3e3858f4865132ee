/*
 * Copies LOCALAPPDATA out of the environment; a variable set to nothing gives an empty string, not
 * nullopt.
 */
#include <cstdlib>

#include "host/settings/data_folder.hpp"

namespace slatewing::host {

std::optional<std::filesystem::path::string_type> local_app_data_variable() {
  const char* value = std::getenv("LOCALAPPDATA");
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace slatewing::host
