/*
 * Looks up the display name of an iPad by searching a constant table for the trimmed product type.
 * The names returned are views of string literals, so they stay valid for the whole run and do not
 * depend on the caller's text.
 */
#include "protocol/tablet_models.hpp"

#include "base/utf8.hpp"

namespace slatewing::protocol {

namespace {

// One table row. Both views must refer to storage that lasts as long as the program, as the
// literals below do.
struct Model {
  std::string_view product_type;
  std::string_view name;
};

// Several product types can share a name: "iPad8,1" to "iPad8,4" all give the 11-inch Pro of 2018.
// A new model therefore needs one row for each of its product types. The row order carries no
// meaning as long as no product type is repeated; with a repeat the earlier row would win.
constexpr Model kModels[] = {
    {"iPad7,11", "iPad (7th gen)"},        {"iPad7,12", "iPad (7th gen)"},
    {"iPad11,6", "iPad (8th gen)"},        {"iPad11,7", "iPad (8th gen)"},
    {"iPad12,1", "iPad (9th gen)"},        {"iPad12,2", "iPad (9th gen)"},
    {"iPad13,18", "iPad (10th gen)"},      {"iPad13,19", "iPad (10th gen)"},
    {"iPad15,7", "iPad (A16)"},            {"iPad15,8", "iPad (A16)"},
    {"iPad11,3", "iPad Air 3"},            {"iPad11,4", "iPad Air 3"},
    {"iPad13,1", "iPad Air 4"},            {"iPad13,2", "iPad Air 4"},
    {"iPad13,16", "iPad Air 5"},           {"iPad13,17", "iPad Air 5"},
    {"iPad14,8", "iPad Air 11\" (M2)"},    {"iPad14,9", "iPad Air 11\" (M2)"},
    {"iPad14,10", "iPad Air 13\" (M2)"},   {"iPad14,11", "iPad Air 13\" (M2)"},
    {"iPad15,3", "iPad Air 11\" (M3)"},    {"iPad15,4", "iPad Air 11\" (M3)"},
    {"iPad15,5", "iPad Air 13\" (M3)"},    {"iPad15,6", "iPad Air 13\" (M3)"},
    {"iPad11,1", "iPad mini 5"},           {"iPad11,2", "iPad mini 5"},
    {"iPad14,1", "iPad mini 6"},           {"iPad14,2", "iPad mini 6"},
    {"iPad16,1", "iPad mini 7"},           {"iPad16,2", "iPad mini 7"},
    {"iPad8,1", "iPad Pro 11\" (2018)"},   {"iPad8,2", "iPad Pro 11\" (2018)"},
    {"iPad8,3", "iPad Pro 11\" (2018)"},   {"iPad8,4", "iPad Pro 11\" (2018)"},
    {"iPad8,5", "iPad Pro 12.9\" (2018)"}, {"iPad8,6", "iPad Pro 12.9\" (2018)"},
    {"iPad8,7", "iPad Pro 12.9\" (2018)"}, {"iPad8,8", "iPad Pro 12.9\" (2018)"},
    {"iPad8,9", "iPad Pro 11\" (2020)"},   {"iPad8,10", "iPad Pro 11\" (2020)"},
    {"iPad8,11", "iPad Pro 12.9\" (2020)"}, {"iPad8,12", "iPad Pro 12.9\" (2020)"},
    {"iPad13,4", "iPad Pro 11\" (M1)"},    {"iPad13,5", "iPad Pro 11\" (M1)"},
    {"iPad13,6", "iPad Pro 11\" (M1)"},    {"iPad13,7", "iPad Pro 11\" (M1)"},
    {"iPad13,8", "iPad Pro 12.9\" (M1)"},  {"iPad13,9", "iPad Pro 12.9\" (M1)"},
    {"iPad13,10", "iPad Pro 12.9\" (M1)"}, {"iPad13,11", "iPad Pro 12.9\" (M1)"},
    {"iPad14,3", "iPad Pro 11\" (M2)"},    {"iPad14,4", "iPad Pro 11\" (M2)"},
    {"iPad14,5", "iPad Pro 12.9\" (M2)"},  {"iPad14,6", "iPad Pro 12.9\" (M2)"},
    {"iPad16,3", "iPad Pro 11\" (M4)"},    {"iPad16,4", "iPad Pro 11\" (M4)"},
    {"iPad16,5", "iPad Pro 13\" (M4)"},    {"iPad16,6", "iPad Pro 13\" (M4)"},
};

}  // namespace

std::optional<std::string_view> ipad_model_name(std::string_view product_type) {
  const std::string_view id = utf8::trim(product_type);
  // The whole identifier is compared, not a prefix, which keeps "iPad13,1" (Air 4) apart from
  // "iPad13,18" (10th gen).
  for (const Model& m : kModels)
    if (m.product_type == id) return m.name;
  return std::nullopt;
}

}  // namespace slatewing::protocol
