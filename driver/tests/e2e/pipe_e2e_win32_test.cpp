// The host's client against the driver's real pipe server (overlapped named
// pipes under Wine), with the layer playing IddCx.
#include <windows.h>

#include <thread>

#include "capture/virtual_display.hpp"
#include "driver/tests/driver_fixture.hpp"

using namespace driver_test;
using slatewing::capture::VirtualDisplayControl;
using slatewing::capture::VirtualDisplayControlError;
using slatewing::capture::system_control_pipe;

namespace {

// A bare client that writes exactly the bytes it is given.
struct RawClient {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit RawClient(const std::wstring& name) {
    // Opens once without waiting or retrying, so ok() is false when no instance is free at that
    // moment.
    h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~RawClient() { close(); }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void close() {
    if (ok()) CloseHandle(h);
    // Resetting the handle lets a test close early without the destructor closing the same handle
    // again.
    h = INVALID_HANDLE_VALUE;
  }
  bool send(const std::vector<std::uint8_t>& bytes) {
    DWORD n = 0;
    // A short write counts as failure too.
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  }
  // Reads one reply; nullopt when the server dropped the connection.
  std::optional<Reply> receive() {
    std::uint8_t head[16];
    if (!read(head, 16)) return std::nullopt;
    Reply r;
    // The status sits at offset 8 and the payload length at offset 12 of the 16-byte header. Magic
    // and version are not checked here.
    r.status = slatewing::bytes::load_u32_le(head + 8);
    r.payload.resize(slatewing::bytes::load_u32_le(head + 12));
    if (!r.payload.empty() && !read(r.payload.data(), r.payload.size())) return std::nullopt;
    return r;
  }
  std::optional<Reply> exchange(const MessageBuffer& m) {
    // Sends the header and the announced payload instead of the whole buffer: length 8 gives 24
    // bytes. The cap of 512 bounds the copy when a header announces more.
    std::uint32_t len = slatewing::bytes::load_u32_le(m.data() + 12);
    if (!send(std::vector<std::uint8_t>(m.begin(), m.begin() + 16 + std::min<std::uint32_t>(len, 512)))) return std::nullopt;
    return receive();
  }
  bool read(std::uint8_t* p, std::size_t n) {
    // A pipe read may return fewer bytes than asked for, so the loop goes on until n bytes are
    // there. It has no timeout: a server that neither answers nor closes would block the test.
    while (n) {
      DWORD got = 0;
      if (!ReadFile(h, p, static_cast<DWORD>(n), &got, nullptr) || got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
};

}  // namespace

class PipeEndToEnd : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    // The server thread creates its instances right after starting.
    ASSERT_TRUE(idd_layer::Os::eventually([&] { return WaitNamedPipeW(test_pipe_name().c_str(), 0) != 0; }));
  }
  // Word 2 of the status payload is the connected flag. The query goes through the dispatcher, so
  // it takes up no pipe instance.
  bool monitor_up() { return words(status().payload)[2] == 1; }
};

TEST_F(PipeEndToEnd, StatusAndConnectThroughTheClient) {
  VirtualDisplayControl client(system_control_pipe(test_pipe_name()));
  EXPECT_TRUE(client.driver_available());
  EXPECT_FALSE(client.connected());  // a status query keeps no connection

  auto info = client.vd_connect_monitor(3840, 2160, 144);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->width, 3840u);
  EXPECT_EQ(info->height, 2160u);
  EXPECT_TRUE(client.monitor_connected());
  // The single requested size reaches the driver as ten modes: index 1 is the same size at 60 Hz
  // and the last one is the portrait form.
  EXPECT_EQ(record()->modes.size(), 10u);
  EXPECT_EQ(record()->modes[1], (ModeEntry{3840, 2160, 60, 0}));
  EXPECT_EQ(record()->modes[9], (ModeEntry{2160, 3840, 60, 0}));

  auto s = client.vd_get_status();  // over the held connection
  ASSERT_TRUE(s);
  EXPECT_EQ(s->monitor_connected, 1u);
  // 144 Hz was requested, but 120 is the highest rate the driver's mode limits accept.
  EXPECT_EQ(s->refresh_hz, 120u);
  EXPECT_EQ(s->owned, 1u);

  ASSERT_TRUE(client.vd_disconnect_monitor());
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(monitor_up());
}

TEST_F(PipeEndToEnd, AnotherConnectionCannotRemoveTheMonitor) {
  VirtualDisplayControl owner(system_control_pipe(test_pipe_name()));
  ASSERT_TRUE(owner.vd_connect_monitor(1920, 1080, 60));
  {
    RawClient other(test_pipe_name());
    ASSERT_TRUE(other.ok());
    // The payload holds two little-endian words, 1 and 0. Status 4 is the refusal, since the
    // monitor belongs to the owner's connection.
    auto r = other.exchange(make_request(pipe::kDisconnectMonitor, {1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 4u);
  }  // closing a connection that owns nothing changes nothing
  EXPECT_TRUE(idd_layer::Os::eventually([&] { return os.count(idd_layer::Call::MonitorDeparture) == 0; }, 100));
  EXPECT_TRUE(monitor_up());
  owner.close();
  EXPECT_FALSE(monitor_up());
}

TEST_F(PipeEndToEnd, ClosingTheOwnerDepartsTheMonitor) {
  RawClient owner(test_pipe_name());
  ASSERT_TRUE(owner.ok());
  auto r = owner.exchange(make_request(pipe::kConnectMonitor, connect_payload({{1920, 1080, 60, 1}})));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 0u);
  EXPECT_TRUE(monitor_up());
  owner.close();
  // The server notices the closed handle on its own thread, so the departure may come after
  // close() has returned.
  EXPECT_TRUE(idd_layer::Os::eventually([&] { return !monitor_up(); }));
}

TEST_F(PipeEndToEnd, BadHeadersDropTheClientAndItsMonitor) {
  struct Case {
    const char* what;
    MessageBuffer request;
  } cases[] = {
      {"payload length 513", [] {
         MessageBuffer b = make_request(pipe::kGetStatus, {});
         // Offset 12 holds the payload length; 513 is one more than the 512 bytes that exchange
         // would send.
         slatewing::bytes::store_u32_le(b.data() + 12, 513);
         return b;
       }()},
      {"wrong magic", [] {
         MessageBuffer b = make_request(pipe::kGetStatus, {});
         // Replaces the first header word and leaves the rest valid, so the magic alone can cause
         // the drop.
         slatewing::bytes::store_u32_le(b.data(), 0x534C4F59);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    RawClient client(test_pipe_name());
    ASSERT_TRUE(client.ok()) << c.what;
    // Each client first becomes the owner of a monitor, so that the drop also shows as a
    // departure. The second case can connect because the first one waited for its monitor to go.
    auto up = client.exchange(make_request(pipe::kConnectMonitor, connect_payload({{1920, 1080, 60, 1}})));
    ASSERT_TRUE(up && up->status == 0) << c.what;
    // Sends the 16 header bytes alone: the server has to drop the client on the header, without
    // waiting for a payload.
    ASSERT_TRUE(client.send(std::vector<std::uint8_t>(c.request.begin(), c.request.begin() + 16))) << c.what;
    EXPECT_FALSE(client.receive()) << c.what << ": no reply, the connection is dropped";
    EXPECT_TRUE(idd_layer::Os::eventually([&] { return !monitor_up(); })) << c.what;
  }
}

TEST_F(PipeEndToEnd, VersionMismatchKeepsTheConnection) {
  RawClient client(test_pipe_name());
  ASSERT_TRUE(client.ok());
  // The last argument puts version 2 in the message header; the connect payload itself keeps
  // version 1.
  auto r = client.exchange(make_request(pipe::kConnectMonitor, connect_payload({{1920, 1080, 60, 1}}), 2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 2u);
  EXPECT_TRUE(r->payload.empty());
  // One byte short of the full 272. That it gets an answer at all shows the version mismatch left
  // the connection open.
  auto short_connect = client.exchange(make_request(pipe::kConnectMonitor, std::vector<std::uint8_t>(271)));
  ASSERT_TRUE(short_connect);
  EXPECT_EQ(short_connect->status, 1u);
  auto s = client.exchange(make_request(pipe::kGetStatus, {}));
  ASSERT_TRUE(s);
  // Word 2 is 0, so neither of the refused requests brought up a monitor.
  EXPECT_EQ(words(s->payload), (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(PipeEndToEnd, FourInstancesAtMost) {
  // RawClient closes its handle when destroyed, so it is held by pointer: a copy made while the
  // vector grows would close the handle under the other.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(test_pipe_name()));
    ASSERT_TRUE(clients.back()->ok()) << i;
  }
  HANDLE fifth = CreateFileW(test_pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Read directly after the open, before another call can replace the error code.
  DWORD err = GetLastError();
  EXPECT_EQ(fifth, INVALID_HANDLE_VALUE);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_PIPE_BUSY));
  if (fifth != INVALID_HANDLE_VALUE) CloseHandle(fifth);
  // A freed instance is served again; the client's busy retries find it.
  clients[0]->close();
  VirtualDisplayControl client(system_control_pipe(test_pipe_name()));
  EXPECT_TRUE(client.driver_available());
}

TEST_F(PipeEndToEnd, RequestsSplitAcrossWritesAreReassembled) {
  RawClient client(test_pipe_name());
  ASSERT_TRUE(client.ok());
  MessageBuffer m = make_request(pipe::kConnectMonitor, connect_payload({{2388, 1668, 60, 1}}));
  // 16 header bytes and 272 payload bytes make 288. In steps of 37 that is eight writes: the first
  // carries the header with 21 payload bytes, the last carries 29 bytes.
  std::vector<std::uint8_t> bytes(m.begin(), m.begin() + 16 + 272);
  for (std::size_t at = 0; at < bytes.size(); at += 37)
    ASSERT_TRUE(client.send(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 37))));
  auto r = client.receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0u);
  EXPECT_EQ(words(r->payload), (std::vector<std::uint32_t>{1, 0, 2388, 1668}));
}

// A plain TEST without the fixture: no driver is loaded and nothing serves this name, so opening
// it must be reported as NotInstalled.
TEST(PipeEndToEndAbsent, NoDriverMeansNotInstalled) {
  VirtualDisplayControl client(
      system_control_pipe(L"\\\\.\\pipe\\SlatewingOrlen.IddCx.absent." + std::to_wstring(GetCurrentProcessId())));
  EXPECT_FALSE(client.driver_available());
  auto r = client.vd_connect_monitor(1920, 1080, 60);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VirtualDisplayControlError::Kind::NotInstalled);
  EXPECT_FALSE(client.connected());
}
