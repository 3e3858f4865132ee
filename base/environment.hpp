#pragma once
// The process environment, read afresh on every call.

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace slatewing::env {

// The raw value of the variable `name` (ASCII) in the system's own form;
// nullopt when it is unset. A variable set to nothing gives an empty value.
std::optional<utf8::NativeString> raw(std::string_view name);

// The value as UTF-8; nullopt when it is unset or not Unicode text.
std::optional<std::string> text(std::string_view name);

}  // namespace slatewing::env
