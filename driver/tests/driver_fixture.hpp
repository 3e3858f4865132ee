/*
 * Turns requests into protocol bytes and hands them straight to pipe_dispatch, so a test can check
 * the driver's answers without opening a pipe. SetUp names the pipe, loads the driver, adds a
 * device and powers it up, in that order. The helpers then reach the driver's record through the
 * device context. connect and status both go through dispatch, which checks the reply header
 * before it hands back code and payload.
 */
#pragma once
// A driver loaded on the in-process framework layer, with one powered-up
// device, and helpers to speak the pipe protocol through the dispatcher.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/adapter.hpp"
#include "driver/device.hpp"
#include "driver/tests/stand_in/os_layer.hpp"
#include "driver/pipe_protocol.hpp"
#include "driver/pipe_server.hpp"

#ifdef _WIN32
#include <windows.h>
inline unsigned long test_process_id() { return GetCurrentProcessId(); }
#else
#include <unistd.h>
inline unsigned long test_process_id() { return static_cast<unsigned long>(getpid()); }
#endif

namespace driver_test {

using namespace slatewing::idd;

// Each test process listens on a pipe of its own, so tests can run side by side.
inline std::wstring test_pipe_name() {
  return L"\\\\.\\pipe\\SlatewingOrlen.IddCx.test." + std::to_wstring(test_process_id());
}

struct Reply {
  // Differs from 0, which the tests read as success, so a reply that was not filled in cannot pass
  // for one.
  std::uint32_t status = 0xFFFFFFFF;
  std::vector<std::uint8_t> payload;
};

inline MessageBuffer make_request(std::uint32_t command, const std::vector<std::uint8_t>& payload,
                                  std::uint32_t version = 1) {
  MessageBuffer b{};
  // The payload has to fit in the message buffer behind the header, because the copy below has no
  // bound of its own.
  pipe::write_header(b.data(), {pipe::kMagic, version, command, static_cast<std::uint32_t>(payload.size())});
  if (!payload.empty()) std::memcpy(b.data() + pipe::kHeaderSize, payload.data(), payload.size());
  return b;
}

// Leaving count at 0xFFFFFFFF means the real number of modes; another value lets a test announce a
// count that disagrees with the entries. Entries take 16 bytes each from offset 16, so entry 1 has
// its width at 32 and its flags at 44. Modes after the sixteenth are not written.
inline std::vector<std::uint8_t> connect_payload(const std::vector<ModeEntry>& modes, std::uint32_t count = 0xFFFFFFFF,
                                                 std::uint32_t version = 1, std::uint32_t reserved = 0) {
  std::vector<std::uint8_t> p(pipe::kConnectPayloadSize, 0);
  slatewing::bytes::store_u32_le(p.data(), version);
  slatewing::bytes::store_u32_le(p.data() + 4, reserved);
  slatewing::bytes::store_u32_le(p.data() + 8, count == 0xFFFFFFFF ? static_cast<std::uint32_t>(modes.size()) : count);
  for (std::size_t i = 0; i < modes.size() && i < 16; ++i) {
    slatewing::bytes::store_u32_le(p.data() + 16 + 16 * i, modes[i].width);
    slatewing::bytes::store_u32_le(p.data() + 20 + 16 * i, modes[i].height);
    slatewing::bytes::store_u32_le(p.data() + 24 + 16 * i, modes[i].refresh_hz);
    slatewing::bytes::store_u32_le(p.data() + 28 + 16 * i, modes[i].flags);
  }
  return p;
}

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name must be set before power_up, since the server starts there.
    set_pipe_name(test_pipe_name());
    ASSERT_EQ(os.load_driver(), STATUS_SUCCESS);
    ASSERT_EQ(os.add_device(&device), STATUS_SUCCESS);
    ASSERT_EQ(os.power_up(device), STATUS_SUCCESS);
  }

  // Null once removal has cleared the context's device pointer, so dispatch needs a device that is
  // still present.
  IddDevice* record() const {
    auto* ctx = adapter_context(device);
    return ctx ? ctx->device : nullptr;
  }

  Reply dispatch(std::uint64_t connection, const MessageBuffer& request) {
    MessageBuffer out{};
    std::uint32_t n = pipe_dispatch(*record(), connection, request, out);
    Reply r;
    pipe::Header h = pipe::read_header(out.data());
    EXPECT_EQ(h.magic, pipe::kMagic);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(n, pipe::kHeaderSize + h.length);
    r.status = h.code;
    r.payload.assign(out.data() + pipe::kHeaderSize, out.data() + pipe::kHeaderSize + h.length);
    return r;
  }

  Reply connect(std::uint64_t connection, const std::vector<ModeEntry>& modes) {
    return dispatch(connection, make_request(pipe::kConnectMonitor, connect_payload(modes)));
  }

  // Asks as connection 99, so the query does not come from a test's connection 1.
  Reply status() { return dispatch(99, make_request(pipe::kGetStatus, {})); }

  // Its destructor removes a device that is still present, so the fixture needs no TearDown.
  idd_layer::Os os;
  WDFDEVICE device = nullptr;
};

// Drops trailing bytes that do not fill a word: 10 bytes give two words.
inline std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& p) {
  std::vector<std::uint32_t> w;
  for (std::size_t i = 0; i + 4 <= p.size(); i += 4) w.push_back(slatewing::bytes::load_u32_le(p.data() + i));
  return w;
}

}  // namespace driver_test
