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
#include "protocol/display_pipe.hpp"

using namespace slatewing::capture;
namespace dp = slatewing::display_pipe;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// A header and the largest payload a header may announce, then a few bytes
// the client must leave unread.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, dp::kHeaderSize + dp::kMaxPayload + 16);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (bytes.size() < dp::kHeaderSize) return 0;  // a short read fails in the pipe layer
  const ReplyHeader h = dp::read_header(bytes.data());
  for (const char* label : {"GET_STATUS", "CONNECT_MONITOR"}) {
    auto header_ok = check_reply_header(label, h);
    if (!header_ok) {
      check(!header_ok.error().detail.empty());
      check(h.magic != dp::kMagic || h.length > dp::kMaxPayload);
      return 0;
    }
    check(h.length <= dp::kMaxPayload);
    if (bytes.size() - dp::kHeaderSize < h.length) return 0;  // the rest never came
    const auto payload = bytes.subspan(dp::kHeaderSize, h.length);
    auto status_ok = check_reply_status(label, h);
    if (!status_ok) {
      check(!status_ok.error().detail.empty());
      check(h.version != dp::kVersion || h.code != dp::kOk);
      continue;
    }
    check(h.version == dp::kVersion && h.code == dp::kOk);

    auto status = decode_driver_status(payload);
    check(status.has_value() == (payload.size() == dp::kDriverStatusSize));
    if (!status) check(!status.error().detail.empty());
    auto info = decode_monitor_info(payload);
    check(info.has_value() == (payload.size() == dp::kMonitorInfoSize));
    if (!info) check(!info.error().detail.empty());
  }
  return 0;
}
