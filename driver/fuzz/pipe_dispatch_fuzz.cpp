// Arbitrary bytes as what clients write to the driver's control pipe, served
// the way the pipe server serves them: each record is one byte naming one of
// four connections, a 16-byte header and as much of its payload as follows.
// A header the server refuses, or a payload cut short, drops that connection,
// and a dropped connection takes its monitor with it. Checked: nothing crashes;
// every reply is a well-formed header with a payload of the size its command
// answers with; a connected monitor's mode lies within the driver's limits;
// once every connection is gone no monitor is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/testing/fuzz_limits.hpp"
#include "driver/adapter.hpp"
#include "driver/device.hpp"
#include "driver/framework/os_layer.hpp"
#include "driver/pipe_protocol.hpp"
#include "driver/pipe_server.hpp"

using namespace SlatewingIdd;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Driver {
  idd_layer::Os os;
  WDFDEVICE device = nullptr;
  Driver() {
    set_pipe_name(L"\\\\.\\pipe\\SlatewingOrlen.IddCx.fuzz");
    check(os.load_driver() == STATUS_SUCCESS);
    check(os.add_device(&device) == STATUS_SUCCESS);
    check(os.power_up(device) == STATUS_SUCCESS);
  }
  IddDevice& record() { return *adapter_context(device)->device; }
};

bool in_limits(std::uint32_t w, std::uint32_t h) {
  return w >= kMinModeSize && w <= kMaxModeSize && h >= kMinModeSize && h <= kMaxModeSize;
}

// What the server does when a connection goes away.
void drop(IddDevice& d, std::uint64_t id) {
  std::lock_guard command(d.commandLock);
  bool owned;
  {
    std::lock_guard g(d.stateLock);
    owned = d.monitorConnected && d.owner == id;
  }
  if (owned) check(NT_SUCCESS(disconnect_monitor(d)));
}

// Runs one request and checks the reply's shape.
void serve(IddDevice& d, std::uint64_t id, const MessageBuffer& request) {
  const MessageHeader asked = read_header(request.data());
  MessageBuffer reply{};
  const std::uint32_t n = pipe_dispatch(d, id, request, reply);
  const MessageHeader h = read_header(reply.data());
  check(h.magic == kPipeMagic && h.version == kPipeVersion && n == kHeaderSize + h.length);
  check(h.command <= kPipeDriverFailure);
  if (h.command != kPipeOk) {
    check(h.length == 0);
    return;
  }
  const std::uint8_t* p = reply.data() + kHeaderSize;
  switch (asked.command) {
    case CONNECT_MONITOR:
      check(h.length == kConnectReplySize && read_u32(p) == 1 && read_u32(p + 4) == 0);
      check(in_limits(read_u32(p + 8), read_u32(p + 12)));
      break;
    case GET_STATUS:
      check(h.length == kStatusReplySize && read_u32(p) == 1 && read_u32(p + 4) == 1);
      if (read_u32(p + 8)) {
        check(in_limits(read_u32(p + 12), read_u32(p + 16)));
        check(read_u32(p + 20) >= kMinRefresh && read_u32(p + 20) <= kMaxRefresh);
        check(read_u32(p + 24) == 1);  // always owned by one of the connections
      } else {
        check(read_u32(p + 12) == 0 && read_u32(p + 16) == 0 && read_u32(p + 24) == 0);
      }
      break;
    case DISCONNECT_MONITOR: check(h.length == 0); break;
    default: check(false);  // an unknown command is refused
  }
}

}  // namespace

// A client writes at most one full message at a time; a stream of a hundred
// of them is a long session.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, 100 * (1 + kMessageCapacity));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A driver of its own for every input: the layer keeps every object and
  // call it has seen, and one input must not change what the next one meets.
  Driver driver;
  IddDevice& d = driver.record();
  std::size_t at = 0;
  while (size - at >= 1 + kHeaderSize) {
    const std::uint64_t id = 1 + (data[at] & 3);
    ++at;
    MessageBuffer request{};
    std::memcpy(request.data(), data + at, kHeaderSize);
    at += kHeaderSize;
    const MessageHeader h = read_header(request.data());
    if (!header_acceptable(h)) {
      check(h.magic != kPipeMagic || h.length > kMaxPayload);
      drop(d, id);
      continue;
    }
    if (size - at < h.length) {  // the client went away mid-message
      drop(d, id);
      break;
    }
    std::memcpy(request.data() + kHeaderSize, data + at, h.length);
    at += h.length;
    serve(d, id, request);
  }
  for (std::uint64_t id = 1; id <= 4; ++id) drop(d, id);
  {
    std::lock_guard g(d.stateLock);
    check(!d.monitorConnected && d.owner == 0 && !d.monitor);
  }
  return 0;
}
