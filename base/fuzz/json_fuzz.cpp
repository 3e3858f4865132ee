// Feeds arbitrary text to the JSON record layer: the reader must never crash,
// and whatever it accepts must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/testing/fuzz_limits.hpp"

namespace fuzz {
namespace json = slatewing::json;

struct Item {
  std::string name;
  std::int32_t count = 0;
  double weight = 0.5;
  std::optional<std::uint16_t> code;
  // The round-trip check rests on these defaulted comparisons, so a member added to any of the
  // structs is compared without further work.
  bool operator==(const Item&) const = default;
};
constexpr auto json_codec(json::type<Item>) {
  return json::record<Item>("struct Item", json::field("name", &Item::name),
                            json::field("count", &Item::count).or_default(),
                            json::field("weight", &Item::weight).or_default(),
                            json::field("code", &Item::code).default_in_object());
}

enum class Mode { A, B, C };
constexpr auto json_codec(json::type<Mode>) { return json::names<Mode>("a", "b", "c"); }

struct Off {
  bool operator==(const Off&) const = default;
};
struct Hold {
  std::uint32_t mask = 0;
  bool operator==(const Hold&) const = default;
};
using Action = std::variant<Off, Hold, Item>;

// Holds the same Action type twice, so one document drives both enum styles over the same three
// alternatives.
struct Doc {
  std::vector<Item> items;
  Mode mode = Mode::A;
  Action external = Off{};
  Action object = Off{};
  bool operator==(const Doc&) const = default;
};
// The cases stand in the order of the variant's alternatives: Off, Hold, Item. Keep both lists
// below in step with it.
constexpr auto external_action = json::variant_enum<Action>("Action", json::EnumStyle::External, json::unit_case("off"),
                                                            json::newtype_case("hold", &Hold::mask),
                                                            json::struct_case("item", json_codec(json::type<Item>{})));
// Hold is described here as a record with the key "_0", where the external style names the member
// directly.
constexpr auto object_action = json::variant_enum<Action>(
    "Action", json::EnumStyle::Object, json::unit_case("off"),
    json::struct_case("hold", json::record<Hold>("struct variant Action::Hold", json::field("_0", &Hold::mask))),
    json::struct_case("item", json_codec(json::type<Item>{})));
constexpr auto json_codec(json::type<Doc>) {
  return json::record<Doc>("struct Doc", json::field("items", &Doc::items).or_default(),
                           json::field("mode", &Doc::mode).or_default(),
                           json::field("external", &Doc::external).with(external_action).or_default(),
                           json::field("object", &Doc::object).with(object_action).or_default());
}

}  // namespace fuzz

// The largest JSON text the host reads: a 16 MiB workspace message.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, std::size_t{16} << 20);
}

// Runs two passes over the same input: the bare token reader, which takes a value of any shape,
// then the typed read of Doc, which accepts far fewer texts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = slatewing::json;
  // Built with an explicit size, so NUL bytes in the input are kept.
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    json::Reader r(text);
    if (r.skip_value()) (void)r.finish();
  }
  auto doc = json::read<fuzz::Doc>(text);
  // Refusing a text is an ordinary outcome. The message is built and dropped just to run the
  // position and formatting code.
  if (!doc) {
    (void)doc.error().message();
    return 0;
  }
  // Pretty output has line feeds and indentation for the reader to pass, Compact has none.
  for (auto style : {json::Style::Compact, json::Style::Pretty}) {
    // The written text must be accepted as well as compare equal; either failure traps.
    auto again = json::read<fuzz::Doc>(json::write(*doc, style));
    // NaN never comes out of the reader, so equality must hold.
    if (!again || !(*again == *doc)) __builtin_trap();
  }
  return 0;
}
