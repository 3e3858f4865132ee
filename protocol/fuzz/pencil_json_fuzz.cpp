// Arbitrary bytes through the pencil-shortcut readers. Whatever reads must
// write back to text that reads to the same record, and validation and
// scenario matching must cope with any record that reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/testing/fuzz_limits.hpp"
#include "protocol/pencil_json.hpp"
#include "protocol/pencil_match.hpp"

namespace {

using namespace slatewing::protocol;

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(const PencilShortcuts& doc) {
  const auto again = parse_pencil_shortcuts(write_pencil_shortcuts(doc));
  check(again && *again == doc);
  check(pencil_shortcuts_from_json(pencil_shortcuts_to_json(doc)) == doc);
  (void)validate_pencil_shortcuts(doc, PencilCatalog{});

  const PencilAppContext contexts[] = {
      {"com.google.Chrome", "Chrome", "Miro \xCE\xA3 board", "chrome.exe"},
      {"org.kde.krita", "Krita", std::nullopt, "C:\\Krita\\krita.exe"},
  };
  PencilResolverState state;
  const auto profiles = builtin_profiles();
  for (const auto& ctx : contexts) {
    const PencilScenario* s = find_pencil_scenario(doc.scenarios, ctx);
    check(!s || scenario_matches(*s, ctx));
    (void)resolve_pencil_bindings(WorkspaceConfig{}, doc, ctx);
    for (std::uint8_t kind : {0, 1, 1}) (void)resolve_pencil_gesture(state, kind, 2, doc, ctx, 7, 1, profiles);
  }
}

}  // namespace

// The pencil file has no size limit of its own; real ones are a few KiB.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, std::size_t{1} << 20);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto doc = parse_pencil_shortcuts(text)) exercise(*doc);

  if (const auto catalog = parse_pencil_catalog_text(text)) {
    const auto back = parse_pencil_catalog_text(pencil_catalog_to_json(*catalog));
    check(back && *back == *catalog);
  }

  // The page's values, read by the same strict readers.
  (void)pencil_scenario_from_json(text);
  (void)pencil_binding_from_json(text);
  return 0;
}
