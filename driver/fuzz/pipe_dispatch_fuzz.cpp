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

#include "base/bytes.hpp"
#include "base/testing/fuzz_limits.hpp"
#include "driver/adapter.hpp"
#include "driver/device.hpp"
#include "driver/pipe_protocol.hpp"
#include "driver/pipe_server.hpp"
#include "driver/tests/stand_in/os_layer.hpp"

using namespace slatewing::idd;
using slatewing::bytes::load_u32_le;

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
  return w >= pipe::kMinModeSize && w <= pipe::kMaxModeSize && h >= pipe::kMinModeSize && h <= pipe::kMaxModeSize;
}

// What the server does when a connection goes away.
void drop(IddDevice& d, std::uint64_t id) {
  std::lock_guard command(d.command_lock);
  bool owned;
  {
    std::lock_guard g(d.state_lock);
    owned = d.monitor_connected && d.owner == id;
  }
  if (owned) check(NT_SUCCESS(disconnect_monitor(d)));
}

// Runs one request and checks the reply's shape.
void serve(IddDevice& d, std::uint64_t id, const MessageBuffer& request) {
  const pipe::Header asked = pipe::read_header(request.data());
  MessageBuffer reply{};
  const std::uint32_t n = pipe_dispatch(d, id, request, reply);
  const pipe::Header h = pipe::read_header(reply.data());
  check(h.magic == pipe::kMagic && h.version == pipe::kVersion && n == pipe::kHeaderSize + h.length);
  check(h.code <= pipe::kDriverFailure);
  if (h.code != pipe::kOk) {
    check(h.length == 0);
    return;
  }
  const std::uint8_t* p = reply.data() + pipe::kHeaderSize;
  switch (asked.code) {
    case pipe::kConnectMonitor:
      check(h.length == pipe::kMonitorInfoSize && load_u32_le(p) == 1 && load_u32_le(p + 4) == 0);
      check(in_limits(load_u32_le(p + 8), load_u32_le(p + 12)));
      break;
    case pipe::kGetStatus:
      check(h.length == pipe::kDriverStatusSize && load_u32_le(p) == 1 && load_u32_le(p + 4) == 1);
      if (load_u32_le(p + 8)) {
        check(in_limits(load_u32_le(p + 12), load_u32_le(p + 16)));
        check(load_u32_le(p + 20) >= pipe::kMinRefreshHz && load_u32_le(p + 20) <= pipe::kMaxRefreshHz);
        check(load_u32_le(p + 24) == 1);  // always owned by one of the connections
      } else {
        check(load_u32_le(p + 12) == 0 && load_u32_le(p + 16) == 0 && load_u32_le(p + 24) == 0);
      }
      break;
    case pipe::kDisconnectMonitor: check(h.length == 0); break;
    default: check(false);  // an unknown command is refused
  }
}

}  // namespace

// A client writes at most one full message at a time; a stream of a hundred
// of them is a long session.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, 100 * (1 + pipe::kMessageCapacity));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A driver of its own for every input: the layer keeps every object and
  // call it has seen, and one input must not change what the next one meets.
  Driver driver;
  IddDevice& d = driver.record();
  std::size_t at = 0;
  while (size - at >= 1 + pipe::kHeaderSize) {
    const std::uint64_t id = 1 + (data[at] & 3);
    ++at;
    MessageBuffer request{};
    std::memcpy(request.data(), data + at, pipe::kHeaderSize);
    at += pipe::kHeaderSize;
    const pipe::Header h = pipe::read_header(request.data());
    if (!pipe::header_acceptable(h)) {
      check(h.magic != pipe::kMagic || h.length > pipe::kMaxPayload);
      drop(d, id);
      continue;
    }
    if (size - at < h.length) {  // the client went away mid-message
      drop(d, id);
      break;
    }
    std::memcpy(request.data() + pipe::kHeaderSize, data + at, h.length);
    at += h.length;
    serve(d, id, request);
  }
  for (std::uint64_t id = 1; id <= 4; ++id) drop(d, id);
  {
    std::lock_guard g(d.state_lock);
    check(!d.monitor_connected && d.owner == 0 && !d.monitor);
  }
  return 0;
}
