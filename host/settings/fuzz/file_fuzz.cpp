// Arbitrary bytes as the text of settings.json. Checked: nothing crashes;
// a record that reads writes back to text that reads to the same record, and
// the load's invariants hold once applied.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/testing/fuzz_limits.hpp"
#include "host/settings/settings.hpp"
#include "host/settings/settings_file.hpp"

using namespace slatewing::host;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// The file has no size limit of its own; real ones are a few KiB.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, std::size_t{1} << 20);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_host_settings_record(text);
  if (!parsed) {
    check(!parsed.error().reason.empty() && parsed.error().line >= 1 && parsed.error().column >= 1);
    return 0;
  }
  // The reader gives only finite numbers, so the written text reads back.
  auto again = parse_host_settings_record(write_host_settings(*parsed));
  check(again && *again == *parsed);

  HostSettings loaded = *parsed;
  enforce_loaded_settings(loaded);
  check(loaded.stroke_smoothing >= 0 && loaded.stroke_smoothing <= 1);
  check(loaded.line_preview_width_pt >= 1 && loaded.line_preview_width_pt <= 6);
  check(loaded.line_preview_fade_ms >= 30 && loaded.line_preview_fade_ms <= 250);
  check(!loaded.workspace_config.host_name);
  return 0;
}
