// The web-view layer's Windows parts under Wine: the system's random
// generator, the program folder and the UI folder variable, and the page
// server on Winsock.

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "host/settings/tests/temp_folder_fixture.hpp"
#include "host/shell/browser_window.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/random_token.hpp"
#include "host/shell/tests/http_client.hpp"
#include "host/shell/web_server.hpp"

namespace slatewing::host {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The base fixture supplies dir_, the folder each test uses for its own files.
class ShellWebWin32 : public testing::TempFolderTest {
 protected:
  ShellWebWin32() : TempFolderTest("shell-web-win32") {}
};

TEST_F(ShellWebWin32, TokenComesFromBCrypt) {
  auto a = random_token(), b = random_token();
  ASSERT_TRUE(a && b) << (a ? "" : a.error());
  EXPECT_EQ(a->size(), 64u);
  // With 64 characters a chance match is out of the question, so equal tokens would mean a
  // generator that repeats itself.
  EXPECT_NE(*a, *b);
}

TEST_F(ShellWebWin32, InputsFromTheEnvironmentAndTheProgramFolder) {
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_UI_DIR", (dir_ / "mine").wstring().c_str());
  // The variable is cleared straight after this call, before any assertion can leave the test
  // early and let the value leak into later tests.
  auto in = ui_source_inputs(dir_);
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_UI_DIR", nullptr);
  ASSERT_TRUE(in.env_folder);
  EXPECT_EQ(*in.env_folder, dir_ / "mine");
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_TRUE(in.program_folder);
  // The expected folder is worked out from the running test program itself, so the check holds
  // wherever the build puts it.
  EXPECT_EQ(*in.program_folder, fs::path(exe).parent_path());
  EXPECT_EQ(in.extraction_folder, dir_ / "EmbeddedUI" / "DesktopUI");
  // With the variable gone the field is empty, so the environment is read anew on each call and
  // not remembered.
  EXPECT_FALSE(ui_source_inputs(dir_).env_folder);
}

TEST_F(ShellWebWin32, PageServerOnWinsock) {
  WebServerOptions o;
  o.files = interface_files();
  std::mutex m;  // on_message runs on the server's thread
  // Declared before the server, and so destroyed after it: a failed assertion that returns early
  // still leaves the callback's targets alive until the server is gone.
  std::vector<std::string> got;
  o.on_message = [&](std::string msg) {
    std::lock_guard lock(m);
    got.push_back(std::move(msg));
  };
  auto server = WebServer::start(std::move(o));
  ASSERT_TRUE(server) << server.error();
  auto& s = **server;
  // The Host header has to name the numeric address and the port the server was given, so it can
  // be built only after the start.
  const std::string host = "127.0.0.1:" + std::to_string(s.port());
  const std::string base = "/" + s.token() + "/";
  auto page = testing::request(s.port(), http::verb::get, base + "index.html", {{"Host", host}});
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, find_interface_file(interface_files(), "index.html")->bytes);
  // The same file without the token in its path is refused, even though the Host is right.
  EXPECT_EQ(testing::request(s.port(), http::verb::get, "/index.html", {{"Host", host}}).status, 403u);
  testing::EventClient events;
  ASSERT_TRUE(events.connect(s.port(), base + "events", host, s.origin()));
  // The message list is checked as soon as this 204 arrives, so the server must have run
  // on_message before it replies.
  EXPECT_EQ(testing::request(s.port(), http::verb::post, base + "bridge", {{"Host", host}, {"Origin", s.origin()}},
                             R"({"action":"ready"})")
                .status,
            204u);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(got, std::vector<std::string>{R"({"action":"ready"})"});
  }
  s.send_event("stateSnapshot", "{}");
  // The client gets one message that wraps the event's name and its JSON together.
  EXPECT_EQ(events.read(), R"({"event":"stateSnapshot","data":{}})");
  s.stop();
}

// Collects the end reports of one browser window, each with its crash flag, and lets the test wait
// for the first. It must be declared before the window whose callback writes to it, so that it
// outlives that window.
struct Ended {
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> crashed;
  void add(bool c) {
    std::lock_guard lock(m);
    crashed.push_back(c);
    cv.notify_all();
  }
  bool wait_for_one() {
    std::unique_lock lock(m);
    // The predicate is tested before the first wait, so a report that came early still counts.
    // After 20 seconds without one the result is false.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return !crashed.empty(); });
  }
};

std::vector<HWND> windows_titled(const wchar_t* title) {
  std::vector<HWND> out;
  // Each search continues behind the last window found; null starts at the first top-level window
  // and a null result ends the loop.
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, L"StandInBrowser", title))) out.push_back(w);
  return out;
}

// An address of this process's own, so that parallel runs never meet.
std::string own_url(const char* tag) {
  return "http://127.0.0.1:1234/" + std::to_string(::GetCurrentProcessId()) + "-" + tag + "/index.html";
}

// Waits on the stand-in's window, titled with its address, to appear.
HWND wait_for_window(const std::string& url) {
  // Widening char by char is correct for ASCII only, which is all that own_url() produces.
  std::wstring title(url.begin(), url.end());
  // Up to 2000 rounds of 10 ms, about 20 seconds, before giving up with null.
  for (int i = 0; i < 2000; ++i) {
    auto found = windows_titled(title.c_str());
    if (!found.empty()) return found.front();
    ::Sleep(10);
  }
  return nullptr;
}

TEST_F(ShellWebWin32, AppWindowIsTheBrowserOnItsOwnProfile) {
  const fs::path log = dir_ / "browser-args.txt";
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", fs::path(SLATEWING_BROWSER_STAND_IN).wstring().c_str());
  ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_LOG", log.wstring().c_str());
  Ended ended;
  WebViewOptions options;
  options.profile_folder = dir_ / "profile";
  auto window = system_page_windows()(options, [&](bool crashed) { ended.add(crashed); });
  ASSERT_NE(window, nullptr);
  const std::string url = own_url("tok");
  ASSERT_TRUE(window->open(url, WebViewRect{20, 30, 640, 480}));
  // The browser starts as a process of its own, so its window has to be awaited; the argument log
  // is read only after it has appeared.
  HWND hwnd = wait_for_window(url);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(window->is_open());
  EXPECT_TRUE(fs::is_directory(options.profile_folder));
  std::ifstream in(log, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log holds raw UTF-16, two bytes to a wchar_t on Windows, so the bytes are reinterpreted
  // and not converted.
  std::wstring line(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
  EXPECT_NE(line.find(L"--app=" + std::wstring(url.begin(), url.end())), std::wstring::npos);
  EXPECT_NE(line.find(L"--user-data-dir=" + options.profile_folder.wstring()), std::wstring::npos);
  // Width and height are the last two numbers of the rectangle passed to open().
  EXPECT_NE(line.find(L"--window-size=640,480"), std::wstring::npos);

  window->set_visible(false);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  window->set_visible(true);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  window->set_bounds(WebViewRect{50, 60, 500, 400});
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  // GetWindowRect gives edges, not a size: 550 - 50 is the 500 asked for.
  EXPECT_EQ(r.right - r.left, 500);
  // Our own close ends the browser and reports nothing.
  window->close();
  // The window may outlast close() for a moment, so its end is polled for, again about 20 seconds
  // at most.
  for (int i = 0; i < 2000 && ::IsWindow(hwnd); ++i) ::Sleep(10);
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_FALSE(window->is_open());
  EXPECT_TRUE(ended.crashed.empty());
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", nullptr);
  ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_LOG", nullptr);
}

TEST_F(ShellWebWin32, AppWindowEndingOnItsOwnIsReported) {
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", fs::path(SLATEWING_BROWSER_STAND_IN).wstring().c_str());
  WebViewOptions options;
  options.profile_folder = dir_ / "profile";
  Ended crash;
  auto crashing = system_page_windows()(options, [&](bool c) { crash.add(c); });
  ASSERT_TRUE(crashing->open(own_url("crash"), std::nullopt));
  ASSERT_TRUE(crash.wait_for_one());
  // Exactly one report, flagged as a crash; a second one would make the vectors differ.
  EXPECT_EQ(crash.crashed, std::vector<bool>{true});
  EXPECT_FALSE(crashing->is_open());
  // Closed by the user (WM_CLOSE from outside): a plain end.
  Ended closed;
  // A second window on the same profile folder, with its own collector, so that the two ends can't
  // be mixed up.
  auto window = system_page_windows()(options, [&](bool c) { closed.add(c); });
  const std::string url = own_url("closed");
  ASSERT_TRUE(window->open(url, std::nullopt));
  HWND hwnd = wait_for_window(url);
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(closed.wait_for_one());
  EXPECT_EQ(closed.crashed, std::vector<bool>{false});
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", nullptr);
}

TEST_F(ShellWebWin32, NoneOpensNoWindow) {
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", L"none");
  // The factory itself must read the variable, since it is cleared before the result is looked at;
  // "none" makes it return null and not a window that fails to open.
  auto window = system_page_windows()(WebViewOptions{}, [](bool) {});
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", nullptr);
  EXPECT_EQ(window, nullptr);
}

}  // namespace
}  // namespace slatewing::host
