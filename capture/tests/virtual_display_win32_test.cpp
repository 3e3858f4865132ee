// The client over real overlapped named pipes against a scripted server, and
// the display-configuration calls as Wine answers them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "capture/virtual_display.hpp"

using namespace slatewing::capture;

namespace {

// The process id keeps two runs of the tests at the same time on separate pipes; the tag does the
// same for tests within one run.
std::wstring unique_pipe(const wchar_t* tag) {
  return std::wstring(L"\\\\.\\pipe\\SlatewingOrlen.client-test.") + tag + L"." + std::to_wstring(GetCurrentProcessId());
}

// Builds a 16-byte header of four 32-bit words in host byte order, then the payload. The status
// sits at offset 8 and the payload length at 12, so a 20-byte payload gives 36 bytes with 20 at
// offset 12.
std::vector<std::uint8_t> reply(std::uint32_t status, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> out(16 + payload.size());
  auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put(0, 0x534C4F58);
  put(4, 1);
  put(8, status);
  put(12, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + 16);
  return out;
}

// Width at offset 8 and height at 12 fill the 16-byte payload that decode_monitor_info requires;
// any other size would be rejected.
std::vector<std::uint8_t> monitor_info(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(16, 0);
  p[0] = 1;
  std::memcpy(p.data() + 8, &w, 4);
  std::memcpy(p.data() + 12, &h, 4);
  return p;
}

// Reads one request (header and payload) from a blocking server pipe.
bool read_request(HANDLE pipe, std::uint32_t* command) {
  // The payload is read even though no script looks at it: left in the pipe, its bytes would be
  // taken for the next request's header. False also covers a client that closed its end, which is
  // how a script notices the end of a connection.
  std::uint8_t head[16];
  DWORD n = 0;
  if (!ReadFile(pipe, head, 16, &n, nullptr) || n != 16) return false;
  std::uint32_t len;
  std::memcpy(command, head + 8, 4);
  std::memcpy(&len, head + 12, 4);
  std::vector<std::uint8_t> payload(len);
  if (len && (!ReadFile(pipe, payload.data(), len, &n, nullptr) || n != len)) return false;
  return true;
}

// The result is ignored because the client may already have closed its end, as it has in the
// timeout test.
void write_all(HANDLE pipe, const std::vector<std::uint8_t>& bytes) {
  DWORD n = 0;
  WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

// A server that serves `connections` clients in turn with `script`.
class ScriptedServer {
 public:
  ScriptedServer(std::wstring name, int connections, std::function<void(HANDLE, int)> script)
      : name_(std::move(name)) {
    // Every instance exists before the constructor returns, so a client can open the name at once
    // and does not get NotInstalled because the thread is slow to start.
    for (int i = 0; i < connections; ++i) {
      HANDLE p = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                  connections, 4096, 4096, 1000, nullptr);
      pipes_.push_back(p);
    }
    thread_ = std::thread([this, script] {
      for (std::size_t i = 0; i < pipes_.size(); ++i) {
        // A client may connect between CreateNamedPipeW and this call. ConnectNamedPipe then
        // returns FALSE with ERROR_PIPE_CONNECTED, which is a usable connection.
        if (!ConnectNamedPipe(pipes_[i], nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
        script(pipes_[i], static_cast<int>(i));
      }
    });
  }
  ~ScriptedServer() {
    // The thread uses pipes_, so it has to end before the handles are closed. The join waits until
    // every instance has had its client: a test that makes fewer connections than it announced
    // would hang here. Clients are declared after the server and so are destroyed first, which
    // ends a script still waiting in read_request.
    thread_.join();
    for (HANDLE p : pipes_) CloseHandle(p);
  }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
  std::vector<HANDLE> pipes_;
  std::thread thread_;
};

}  // namespace

TEST(VirtualDisplayClient, StatusRejectsAShortPayload) {
  ScriptedServer server(unique_pipe(L"short"), 1, [](HANDLE p, int) {
    std::uint32_t cmd;
    if (read_request(p, &cmd)) write_all(p, reply(0, std::vector<std::uint8_t>(20, 0)));
    // FlushFileBuffers blocks until the client has read the whole reply.
    FlushFileBuffers(p);
  });
  VirtualDisplayControl client(system_control_pipe(server.name()));
  auto s = client.vd_get_status();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "virtual display control failed: GET_STATUS: expected 28-byte payload, got 20");
  // The script served the only instance and nothing listens on it again, so the second query
  // cannot open a connection; driver_available() turns that error into false.
  EXPECT_FALSE(client.driver_available());  // the server is gone now
}

TEST(VirtualDisplayClient, RefusedConnectNamesLabelStatusAndCode) {
  ScriptedServer server(unique_pipe(L"refused"), 1, [](HANDLE p, int) {
    std::uint32_t cmd;
    // With an empty payload the reply is the header alone: transact skips the second read and goes
    // straight to the status check.
    if (read_request(p, &cmd)) write_all(p, reply(4, {}));
    FlushFileBuffers(p);
  });
  VirtualDisplayControl client(system_control_pipe(server.name()));
  auto r = client.vd_connect_monitor(1920, 1080, 60);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VirtualDisplayControlError::Kind::Control);
  EXPECT_EQ(r.error().detail, "CONNECT_MONITOR: access denied (owned by another session) (status=4)");
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.monitor_connected());
}

TEST(VirtualDisplayClient, TimedOutExchangeClosesTheConnection) {
  // Manual-reset event that holds back the status reply until the client has been checked.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ScriptedServer server(unique_pipe(L"timeout"), 1, [&](HANDLE p, int) {
    std::uint32_t cmd;
    if (read_request(p, &cmd)) write_all(p, reply(0, monitor_info(1920, 1080)));
    read_request(p, &cmd);  // the status request: answered too late
    // The 5000 ms bound lets the thread end, and the server's destructor join it, even when an
    // ASSERT leaves the test before SetEvent.
    WaitForSingleObject(release, 5000);
    write_all(p, reply(0, std::vector<std::uint8_t>(28, 0)));
  });
  // 150 ms is far below the 5000 ms the server may wait, so the status read is certain to run out
  // first.
  VirtualDisplayControl client(system_control_pipe(server.name(), 150));
  ASSERT_TRUE(client.vd_connect_monitor(1920, 1080, 60));
  ASSERT_TRUE(client.connected());
  auto s = client.vd_get_status();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail, "GET_STATUS: ReadFile timed out after 150 ms");
  // The late reply must not be read as the answer to a later request.
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.monitor_connected());
  SetEvent(release);
  CloseHandle(release);
}

TEST(VirtualDisplayClient, ConnectIsRetriedOnceWhenTheOldConnectionBroke) {
  // Connection 0 answers 1920x1080 and is dropped, connection 1 answers 2388x1668. A width of 2388
  // in the second result therefore shows that it came over the new connection.
  ScriptedServer server(unique_pipe(L"retry"), 2, [](HANDLE p, int i) {
    std::uint32_t cmd;
    if (!read_request(p, &cmd)) return;
    write_all(p, reply(0, monitor_info(i == 0 ? 1920 : 2388, i == 0 ? 1080 : 1668)));
    // Needed before DisconnectNamedPipe, which discards whatever the client has not read yet.
    FlushFileBuffers(p);
    if (i == 0) DisconnectNamedPipe(p);  // the driver went away meanwhile
    else read_request(p, &cmd);          // wait for the client's disconnect
  });
  VirtualDisplayControl client(system_control_pipe(server.name()));
  auto first = client.vd_connect_monitor(1920, 1080, 60);
  ASSERT_TRUE(first);
  // The client still holds the first pipe, so this exchange fails as disconnected and is repeated
  // on a new connection.
  auto second = client.vd_connect_monitor(2388, 1668, 60);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->width, 2388u);
  EXPECT_TRUE(client.monitor_connected());
  // close() sends a disconnect request that the script reads but does not answer, so the call
  // waits out the client's read limit and drops the error.
  client.close();
  EXPECT_FALSE(client.connected());
}

TEST(VirtualDisplayClient, BusyPipeIsWaitedFor) {
  const std::wstring name = unique_pipe(L"busy");
  // A single instance: while one client holds it, any other open gets ERROR_PIPE_BUSY.
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 1000, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE holder = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread freer([&] {
    // The holder lets go after 100 ms, well within the first 500 ms wait of open_pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CloseHandle(holder);
    // A server end must be disconnected from its old client before ConnectNamedPipe can accept the
    // next one.
    DisconnectNamedPipe(server);
    ConnectNamedPipe(server, nullptr);
    std::uint32_t cmd;
    std::vector<std::uint8_t> st(28, 0);
    st[0] = 1;
    st[4] = 1;
    if (read_request(server, &cmd)) write_all(server, reply(0, st));
    FlushFileBuffers(server);
  });
  VirtualDisplayControl client(system_control_pipe(name));
  EXPECT_TRUE(client.driver_available());
  freer.join();
  CloseHandle(server);
}

// What Wine does with the display-configuration calls (measured here): see the
// expectations. Only what holds on Windows too is asserted strictly.
TEST(VirtualDisplayConfig, ApplyModeChecksItsArguments) {
  // Two blanks are trimmed to nothing, so the call fails before it enumerates a mode.
  auto empty = apply_display_mode("  ", 1920, 1080, 60);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().detail, "apply_virtual_display_mode: empty GDI display device name");
  // Enumeration fails at index 0 for a display that does not exist, hence the 0 modes in the
  // message.
  auto missing = apply_display_mode("\\\\.\\DISPLAY97", 1920, 1080, 60);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail,
            "EnumDisplaySettingsW('\\\\.\\DISPLAY97') did not expose 1920x1080@60Hz (enumerated 0 modes)");
}

TEST(VirtualDisplayConfig, WhatWineReports) {
  // The outcome depends on the machine, so it is recorded and printed but not asserted.
  auto topology = extend_topology();
  RecordProperty("extend_topology", topology ? "ok" : topology.error().detail);
  std::printf("extend_topology: %s\n", topology ? "ok" : topology.error().detail.c_str());
  DEVMODEW current{};
  current.dmSize = sizeof(current);
  ASSERT_TRUE(EnumDisplaySettingsW(L"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current));
  // Asks for the mode already set, so that success leaves the desktop as it is. The request is
  // still clamped: a current rate of 75 Hz would be asked for as 60.
  auto same = apply_display_mode("\\\\.\\DISPLAY1", current.dmPelsWidth, current.dmPelsHeight, current.dmDisplayFrequency);
  std::printf("apply_display_mode(current %lux%lu@%lu): %s\n", current.dmPelsWidth, current.dmPelsHeight,
              current.dmDisplayFrequency, same ? "ok" : same.error().detail.c_str());
  UINT32 paths = 0, modes = 0;
  LONG sizes = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes);
  std::printf("GetDisplayConfigBufferSizes: %ld paths=%u modes=%u\n", sizes, paths, modes);
  SUCCEED();
}
