#pragma once
// Marketing names of the iPad models, from the product type the tablet
// reports in its identity message (e.g. "iPad13,8").

#include <optional>
#include <string_view>

namespace slatewing::protocol {

// White space around the identifier is ignored; matching is exact and
// case-sensitive. Nothing for an unknown product type.
std::optional<std::string_view> ipad_model_name(std::string_view product_type);

}  // namespace slatewing::protocol
