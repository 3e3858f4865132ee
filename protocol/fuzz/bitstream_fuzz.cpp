// Packing and unpacking on arbitrary bytes: no crash, no read past the end,
// and whatever packs unpacks to the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/testing/fuzz_limits.hpp"
#include "protocol/bitstream.hpp"
#include "protocol/wire.hpp"

using namespace slatewing::protocol;

// The mode byte, then an access unit as large as a frame payload.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, 1 + kMaxPayloadSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const ByteView rest(data + 1, size - 1);

  (void)unpack_access_unit(mode >> 1, rest);

  const bool h264 = mode & 1;
  auto packed = pack_access_unit(h264, rest);
  if (!packed) return 0;
  auto back = unpack_access_unit(packed->flags, packed->data);
  if (!back) std::abort();
  std::size_t units = back->parameter_sets.size() + back->nal_units.size();
  if (units != split_annexb(rest).size()) std::abort();
  return 0;
}
