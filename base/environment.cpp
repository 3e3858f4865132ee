/*
 * Turns the platform's raw value into UTF-8, passing unset through as nullopt.
 */
#include "base/environment.hpp"

namespace slatewing::env {

std::optional<std::string> text(std::string_view name) {
  auto value = raw(name);
  if (!value) return std::nullopt;
  return utf8::from_native(*value);
}

}  // namespace slatewing::env
