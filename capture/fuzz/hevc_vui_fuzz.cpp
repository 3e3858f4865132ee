// rewrite_vui on arbitrary NAL units: no crash, no read past the end; a
// rebuilt SPS reads back with the wanted colour and is left alone next time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/testing/fuzz_limits.hpp"
#include "capture/hevc_vui.hpp"
#include "protocol/wire.hpp"

using namespace slatewing::capture;

// The flag byte, then a parameter set as large as unpacking allows.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, 1 + slatewing::protocol::kMaxPayloadSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool h264 = data[0] & 1;
  const bool p3 = data[0] & 2;
  const ByteView nal(data + 1, size - 1);

  auto r = rewrite_vui(h264, nal, p3);
  if (!r.rewritten) {
    if (r.nal.size() != nal.size()) std::abort();
    return 0;
  }
  if (!r.vui || r.vui->full_range != 1u || r.vui->primaries != (p3 ? 12u : 1u) ||
      r.vui->transfer != 1u || r.vui->matrix != 1u) {
    std::abort();
  }
  auto again = rewrite_vui(h264, r.nal, p3);
  if (again.rewritten || again.nal != r.nal) std::abort();
  (void)remove_emulation_prevention(nal);
  return 0;
}
