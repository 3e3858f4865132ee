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
namespace pipe = slatewing::display_pipe;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// A header and the largest payload a header may announce, then a few bytes
// the client must leave unread.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, pipe::kHeaderSize + pipe::kMaxPayload + 16);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (bytes.size() < pipe::kHeaderSize) return 0;  // a short read fails in the pipe layer
  const ReplyHeader h = pipe::read_header(bytes.data());
  for (const char* label : {"GET_STATUS", "CONNECT_MONITOR"}) {
    auto header_ok = check_reply_header(label, h);
    if (!header_ok) {
      check(!header_ok.error().message.empty());
      check(h.magic != pipe::kMagic || h.length > pipe::kMaxPayload);
      return 0;
    }
    check(h.length <= pipe::kMaxPayload);
    if (bytes.size() - pipe::kHeaderSize < h.length) return 0;  // the rest never came
    const auto payload = bytes.subspan(pipe::kHeaderSize, h.length);
    auto status_ok = check_reply_status(label, h);
    if (!status_ok) {
      check(!status_ok.error().message.empty());
      check(h.version != pipe::kVersion || h.code != pipe::kOk);
      continue;
    }
    check(h.version == pipe::kVersion && h.code == pipe::kOk);

    auto status = decode_driver_status(payload);
    check(status.has_value() == (payload.size() == pipe::kDriverStatusSize));
    if (!status) check(!status.error().detail.empty());
    auto info = decode_monitor_info(payload);
    check(info.has_value() == (payload.size() == pipe::kMonitorInfoSize));
    if (!info) check(!info.error().detail.empty());
  }
  return 0;
}
