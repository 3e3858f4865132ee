// Feeds arbitrary text to both workspace readers (the tablet form and the
// settings-file form). Nothing may crash, and an accepted workspace must
// write and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/testing/fuzz_limits.hpp"
#include "protocol/wire.hpp"
#include "protocol/workspace_json.hpp"
#include "protocol/workspace_records.hpp"

using namespace slatewing;
using namespace slatewing::protocol;

// A workspace message fills at most one frame payload.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, kMaxPayloadSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto wire = decode_workspace_json(text)) {
    auto again = decode_workspace_json(workspace_json(*wire));
    if (!again || !(*again == *wire)) __builtin_trap();
    auto host = workspace_from_wire(*wire);
    auto back = workspace_from_wire_json(encode_workspace_json(host).value());
    if (!back || !(*back == host)) __builtin_trap();
  }

  json::Reader r(text);
  if (auto stored = read_workspace_config(r); stored && r.finish()) {
    auto again = json::read<WorkspaceConfig>(json::write(*stored, json::Style::Pretty));
    if (!again || !(*again == *stored)) __builtin_trap();
  }
  return 0;
}
