/*
 * Copies the variable out of getenv, whose storage a later environment change may invalidate.
 */
#include <cstdlib>

#include "base/environment.hpp"

namespace slatewing::env {

std::optional<utf8::NativeString> raw(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace slatewing::env
