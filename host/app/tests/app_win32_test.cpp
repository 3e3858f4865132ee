// The program as a process under Wine: it takes the single-instance
// mutex, shows the tray, answers a second instance, hears the system's
// notifications and exits 0 from the tray's Quit.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/utf8.hpp"
#include "host/bridge/update_manifest.hpp"
#include "host/input/foreground_app.hpp"
#include "host/shell/host_window_win32.hpp"
#include "host/shell/shell_ports.hpp"
#include "host/shell/tray_win32.hpp"

namespace slatewing::host {
namespace {

namespace fs = std::filesystem;

std::wstring exe_path() {
  std::string p = SLATEWING_ORLEN_EXE;
  std::wstring w(p.begin(), p.end());
  if (!w.empty() && w[0] == L'/') {  // a Unix path from the build: Wine's Z: drive
    for (auto& c : w) c = c == L'/' ? L'\\' : c;
    w = L"Z:" + w;
  }
  return w;
}

struct Child {
  PROCESS_INFORMATION pi{};
  fs::path log;
  ~Child() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  // Waits for the exit while handling this thread's messages.
  std::optional<DWORD> wait(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    for (;;) {
      const DWORD now = GetTickCount();
      if (now >= end) return std::nullopt;
      const DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, end - now, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) break;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  std::string output() const {
    std::ifstream in(log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

std::unique_ptr<Child> launch(const std::wstring& args, const fs::path& log) {
  auto child = std::make_unique<Child>();
  child->log = log;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring cmd = L"\"" + exe_path() + L"\" " + args;
  const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child->pi);
  CloseHandle(out);
  EXPECT_TRUE(ok) << GetLastError();
  return child;
}

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("slatewing-app-test-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.c_str());
    SetEnvironmentVariableW(L"SLATEWING_ORLEN_LOG", L"info");
    // The page is served but no browser window is opened (tests bring their own).
    SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", L"none");
    SetEnvironmentVariableW(L"SLATEWING_ORLEN_LOG_STYLE", L"never");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// The first instance, played by this process: the mutex and a window of the
// host class that counts the wake-up message.
struct FirstInstance {
  static inline int wakes = 0;
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kWakeMessage) ++wakes;
    return DefWindowProcW(w, m, wp, lp);
  }
  FirstInstance() {
    mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kHostWindowClass;
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, kHostWindowClass, L"first", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
  }
  ~FirstInstance() {
    DestroyWindow(hwnd);
    UnregisterClassW(kHostWindowClass, GetModuleHandleW(nullptr));
    CloseHandle(mutex);
  }
  HANDLE mutex;
  HWND hwnd;
};

// The program in front must read as no application: the file the build makes
// carries a name its own-name check knows.
TEST(AppFile, TheBuiltFileIsOneTheProgramKnowsAsItself) {
  EXPECT_EQ(exe_file_name(SLATEWING_ORLEN_EXE), program_file_name());
  EXPECT_TRUE(is_own_exe(program_file_name()));
  EXPECT_FALSE(app_identity(SLATEWING_ORLEN_EXE));
}

TEST_F(AppProcessTest, SecondInstanceWakesTheFirstAndExitsZero) {
  FirstInstance first;
  ASSERT_NE(first.hwnd, nullptr);
  FirstInstance::wakes = 0;
  auto second = launch(L"", dir_ / "second.log");
  const auto code = second->wait(60000);
  ASSERT_TRUE(code) << "second instance did not exit";
  EXPECT_EQ(*code, 0u) << second->output();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(FirstInstance::wakes, 1);
  EXPECT_NE(second->output().find("Slatewing Orlen is already running; waking existing window"), std::string::npos)
      << second->output();
  EXPECT_FALSE(fs::exists(dir_ / "SlatewingOrlen" / "settings.json"));
}

TEST_F(AppProcessTest, AFatalStartErrorIsPrintedAndLoggedAndExitsOne) {
  // A file where the data folder belongs: its browser profile folder cannot be made.
  std::ofstream(dir_ / "SlatewingOrlen") << "not a folder";
  auto app = launch(L"", dir_ / "fatal.log");
  const auto code = app->wait(60000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1u);
  const auto out = app->output();
  EXPECT_NE(out.find("\nError: "), std::string::npos) << out;            // the plain line on stderr
  EXPECT_NE(out.find("slatewing_orlen::window: Error: "), std::string::npos) << out;  // and the log's
  std::printf("[ info ] fatal start under Wine:\n%s\n", out.c_str());
  // The mutex went with the failed instance: the next one starts.
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutex);
  EXPECT_EQ(m, nullptr);
  if (m) CloseHandle(m);
}

HWND window_of(const wchar_t* cls, DWORD pid) {
  for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w; w = FindWindowExW(nullptr, w, cls, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

TEST_F(AppProcessTest, RunsWithMutexAndTrayHearsTheSystemAndQuitsFromTheTray) {
  auto app = launch(L"--minimized", dir_ / "app.log");
  WaitForInputIdle(app->pi.hProcess, 30000);
  HWND host = nullptr, tray = nullptr;
  // Another process's windows have no event to wait on; bounded polling.
  for (int i = 0; i < 600 && !(host && tray); ++i) {
    host = window_of(kHostWindowClass, app->pi.dwProcessId);
    tray = window_of(kTrayShellClass, app->pi.dwProcessId);
    if (!(host && tray)) {
      ASSERT_EQ(WaitForSingleObject(app->pi.hProcess, 50), WAIT_TIMEOUT) << app->output();
    }
  }
  ASSERT_TRUE(host) << app->output();
  ASSERT_TRUE(tray) << app->output();
  EXPECT_FALSE(IsWindowVisible(host));
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutex);
  EXPECT_NE(m, nullptr);
  if (m) CloseHandle(m);
  EXPECT_TRUE(fs::is_directory(dir_ / "SlatewingOrlen" / "WebView2"));

  // A second instance leaves the first running.
  auto second = launch(L"", dir_ / "second.log");
  auto code = second->wait(60000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(WaitForSingleObject(app->pi.hProcess, 0), WAIT_TIMEOUT);

  // The system's notifications, as Windows sends them.
  SendMessageW(host, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  SendMessageW(host, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  SendMessageW(host, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
  SendMessageW(host, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
  SendMessageW(host, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));

  // Quit, as the tray menu reports the choice.
  PostMessageW(tray, WM_COMMAND, kTrayFirstCommand + 10, 0);
  code = app->wait(60000);
  ASSERT_TRUE(code) << "did not exit after Quit\n" << app->output();
  EXPECT_EQ(*code, 0u) << app->output();
  const auto out = app->output();
  // The commands reached the real worker.
  for (const char* line : {"[usbmux] system suspending; tearing down active session and pausing standby",
                           "[usbmux] system resumed; restarting usbmuxd Listen supervisor and standby probing"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  for (const char* line : {"[window] PBT_APMSUSPEND received; suspending active session and standby",
                           "[window] PBT_APMRESUME (18) received; resuming usbmuxd Listen and standby",
                           "[window] WTS_SESSION_LOCK received; pausing capture and releasing inputs",
                           "[window] WTS_SESSION_UNLOCK received; resuming capture and flushing pending releases"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("Error: "), std::string::npos) << out;
  std::printf("[ info ] program log under Wine:\n%s\n", out.c_str());
}

// Quit while an update check waits on a server that never answers: the
// instance is free at once (a start right after runs), and the process ends
// without the check. The peer is the wrapper's (hanging_feed.sh): the
// program's own feed host resolves to 127.0.0.1, where a server accepts the
// connection and never says a word.
TEST_F(AppProcessTest, QuitDuringAHangingUpdateCheckFreesTheInstanceAtOnce) {
  wchar_t peer_log[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"SLATEWING_TEST_HANGING_FEED_LOG", peer_log, MAX_PATH))
    GTEST_SKIP() << "run by hanging_feed.sh";
  wchar_t feed_host[256] = {};
  GetEnvironmentVariableW(L"SLATEWING_TEST_HANGING_FEED_HOST", feed_host, 256);
  ASSERT_EQ(utf8::from_wide(feed_host), kUpdateFeedHost) << "the wrapper stands in front of another host";
  auto peer_connections = [&] {
    std::ifstream in{fs::path(peer_log)};
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("accepted", 0) == 0;
    return n;
  };

  // A started instance's tray and host window, once its first automatic
  // check (5 s after the start) has reached the peer and stays there.
  struct Running {
    std::unique_ptr<Child> child;
    HWND tray = nullptr;
    HWND host = nullptr;
  };
  auto start_and_wait_for_check = [&](const char* name) {
    Running r;
    const int before = peer_connections();
    r.child = launch(L"--minimized", dir_ / (std::string(name) + ".log"));
    for (int i = 0; i < 1200 && !(r.tray && r.host && peer_connections() > before); ++i) {
      r.tray = window_of(kTrayShellClass, r.child->pi.dwProcessId);
      r.host = window_of(kHostWindowClass, r.child->pi.dwProcessId);
      EXPECT_EQ(WaitForSingleObject(r.child->pi.hProcess, 50), WAIT_TIMEOUT) << r.child->output();
    }
    EXPECT_TRUE(r.tray && r.host) << r.child->output();
    EXPECT_GT(peer_connections(), before) << "the update check never reached the peer\n" << r.child->output();
    EXPECT_EQ(r.child->output().find("already running"), std::string::npos) << r.child->output();
    Sleep(300);  // well inside the handshake the peer never answers
    return r;
  };
  // Milliseconds from `from` until the single-instance mutex is gone.
  auto free_after = [&](DWORD from) {
    for (;;) {
      HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutex);
      if (!m) return GetTickCount() - from;
      CloseHandle(m);
      if (GetTickCount() - from > 10000) return DWORD{10000};
      Sleep(5);
    }
  };
  // The process's own end, read from the system after the fact.
  auto now_time = [] {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart;
  };
  auto ends_without_its_check = [&](Child& c, std::uint64_t from, const char* how) {
    const auto code = c.wait(20000);
    ASSERT_TRUE(code) << "still running after " << how << "\n" << c.output();
    FILETIME created, exited, kernel, user;
    ASSERT_TRUE(GetProcessTimes(c.pi.hProcess, &created, &exited, &kernel, &user));
    const auto end = ULARGE_INTEGER{{exited.dwLowDateTime, exited.dwHighDateTime}}.QuadPart;
    std::printf("[ info ] ended %lld ms after %s\n", (static_cast<long long>(end) - static_cast<long long>(from)) / 10000,
                how);
    EXPECT_EQ(*code, 0u) << c.output();
    EXPECT_NE(c.output().find("[updater] update check still waiting for the server; ending without it"),
              std::string::npos)
        << c.output();
  };

  // The tray's Quit.
  auto first = start_and_wait_for_check("first");
  ASSERT_TRUE(first.tray);
  PostMessageW(first.tray, WM_COMMAND, kTrayFirstCommand + 10, 0);
  const DWORD quit_at = GetTickCount();
  const auto quit_time = now_time();
  const DWORD after_quit = free_after(quit_at);
  std::printf("[ info ] instance free %lu ms after Quit\n", after_quit);
  EXPECT_LT(after_quit, 1000u) << first.child->output();

  // A start right after is a start, not a wake-up of the one on its way out;
  // the end of the Windows session then finds it in a hanging check too.
  auto second = start_and_wait_for_check("second");
  ends_without_its_check(*first.child, quit_time, "Quit");
  ASSERT_TRUE(second.host);
  PostMessageW(second.host, WM_ENDSESSION, TRUE, 0);
  const DWORD ended_at = GetTickCount();
  const auto ended_time = now_time();
  const DWORD after_end = free_after(ended_at);
  std::printf("[ info ] instance free %lu ms after the end of the session\n", after_end);
  EXPECT_LT(after_end, 1000u) << second.child->output();
  ends_without_its_check(*second.child, ended_time, "the end of the session");

  // With no check in flight the end is the ordinary one.
  auto third = launch(L"--minimized", dir_ / "third.log");
  HWND third_tray = nullptr;
  for (int i = 0; i < 600 && !third_tray; ++i) {
    third_tray = window_of(kTrayShellClass, third->pi.dwProcessId);
    if (!third_tray) ASSERT_EQ(WaitForSingleObject(third->pi.hProcess, 50), WAIT_TIMEOUT) << third->output();
  }
  ASSERT_TRUE(third_tray) << third->output();
  PostMessageW(third_tray, WM_COMMAND, kTrayFirstCommand + 10, 0);
  const auto third_code = third->wait(30000);
  ASSERT_TRUE(third_code) << third->output();
  EXPECT_EQ(*third_code, 0u) << third->output();
  EXPECT_EQ(third->output().find("ending without it"), std::string::npos) << third->output();
}

}  // namespace
}  // namespace slatewing::host
