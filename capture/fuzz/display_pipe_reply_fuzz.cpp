// Arbitrary bytes as what the virtual display driver writes back on its
// control pipe, read the way the client reads a reply: the 16-byte header,
// its checks, as many payload bytes as it announces, the status, then the
// payload as the reply to a status query and to a connect. Checked: nothing
// crashes or reads past the bytes; every failure has a message; a payload
// decodes exactly when its size is the one its command answers with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/testing/fuzz_limits.hpp"
#include "capture/virtual_display.hpp"

using namespace slatewing::capture;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// A header and the largest payload a header may announce, then a few bytes
// the client must leave unread.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, kPipeHeaderSize + kPipeMaxPayload + 16);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (bytes.size() < kPipeHeaderSize) return 0;  // a short read fails in the pipe layer
  const ReplyHeader h = decode_reply_header(bytes.first<kPipeHeaderSize>());
  for (const char* label : {"GET_STATUS", "CONNECT_MONITOR"}) {
    auto header_ok = check_reply_header(label, h);
    if (!header_ok) {
      check(!header_ok.error().message.empty());
      check(h.magic != kPipeMagic || h.length > kPipeMaxPayload);
      return 0;
    }
    check(h.length <= kPipeMaxPayload);
    if (bytes.size() - kPipeHeaderSize < h.length) return 0;  // the rest never came
    const auto payload = bytes.subspan(kPipeHeaderSize, h.length);
    auto status_ok = check_reply_status(label, h);
    if (!status_ok) {
      check(!status_ok.error().message.empty());
      check(h.version != kPipeVersion || h.status != 0);
      continue;
    }
    check(h.version == kPipeVersion && h.status == 0 && status_text(h.status).empty());

    auto status = decode_driver_status(payload);
    check(status.has_value() == (payload.size() == kDriverStatusSize));
    if (!status) check(!status.error().detail.empty());
    auto info = decode_monitor_info(payload);
    check(info.has_value() == (payload.size() == kMonitorInfoSize));
    if (!info) check(!info.error().detail.empty());
  }
  return 0;
}
