// The page's window as the program's own, under Wine: the real PageHost,
// loopback web view and browser app window against the stand-in browser,
// with the window logic on virtual time. The test plays the page over the
// real loopback server.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "host/bridge/tests/bridge_fixture.hpp"
#include "host/input/own_processes.hpp"
#include "host/settings/settings.hpp"
#include "host/shell/browser_window.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/loopback_web_view.hpp"
#include "host/shell/page_host.hpp"
#include "host/shell/tests/http_client.hpp"
#include "host/shell/tests/shell_fakes.hpp"

namespace slatewing::host::testing {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

// The stand-in's commands.
constexpr UINT kMove = WM_APP + 1, kResize = WM_APP + 2, kMinimize = WM_APP + 3, kMaximize = WM_APP + 4,
               kRestore = WM_APP + 5, kCrash = WM_APP + 6, kExit = WM_APP + 7, kExitKeepRunning = WM_APP + 8;

// A process the test started or found ends with the test, however it ends.
struct EndAtExit {
  HANDLE process = nullptr;
  ~EndAtExit() {
    if (!process) return;
    ::TerminateProcess(process, 0);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
  }
};

class TestUi final : public UiThread {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
  }
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(m_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
  }

 private:
  std::mutex m_;
  std::deque<std::function<void()>> tasks_;
};

class PageWindowTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER",
                              std::filesystem::path(SLATEWING_BROWSER_STAND_IN).wstring().c_str());
    ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", nullptr);
  }
  void TearDown() override {
    core.reset();
    ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", nullptr);
    ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", nullptr);
    BridgeTest::TearDown();
  }

  void build(bool start_in_tray = false) {
    auto owned = std::make_unique<PageHost>();
    page = owned.get();
    WebViewOptions options;
    options.profile_folder = dir_ / "profile";
    options.bounds = WebViewRect{100, 80, 980, 700};
    options.visible = !start_in_tray;
    auto view = backend.create(options, *page, ui);
    ASSERT_TRUE(view) << view.error();
    page->attach_view(std::move(*view));
    page->move(WindowBounds{100, 80, 980, 700});
    WindowState s;
    s.bridge = make();
    s.page = std::move(owned);
    s.tray = std::make_unique<FakeTray>(tray);
    s.start_minimized = start_in_tray;
    s.hidden = start_in_tray;
    ShellServices services;
    services.monitors = [] { return collect_monitors(); };
    services.now = [this] { return window.clock.now(); };
    core = std::make_unique<WindowCore>(std::move(s), std::make_unique<FakeWorker>(worker), window, services);
    window.core = core.get();
    page->attach_core(core.get());
    core->start();
    ASSERT_TRUE(page->start(!start_in_tray));
  }

  // Runs the UI thread's work (messages, the window check, posted tasks)
  // until `done` or a time limit.
  bool pump_until(const std::function<bool()>& done, int ms = 15000) {
    for (int waited = 0;; waited += 10) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      ui.run();
      window.pump();
      if (done()) return true;
      if (waited >= ms) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  void pump_for(int ms) {
    const DWORD end = ::GetTickCount() + ms;
    pump_until([&] { return static_cast<int>(end - ::GetTickCount()) <= 0; }, ms + 100);
  }

  // The stand-in titles its window with its address, which carries this
  // view's token.
  HWND browser() {
    const std::string url = page->view()->page_url();
    return ::FindWindowW(L"StandInBrowser", std::wstring(url.begin(), url.end()).c_str());
  }
  HWND wait_for_browser() {
    HWND w = nullptr;
    pump_until([&] { return (w = browser()) != nullptr && ::IsWindowVisible(w); });
    return w;
  }
  // The program started and its window shown by the first reveal.
  HWND start_revealed() {
    build();
    HWND w = wait_for_browser();
    if (w) window.advance(1500ms);
    return w;
  }
  void command(HWND w, UINT c, int a = 0, int b = 0) { ::PostMessageW(w, c, 0, MAKELPARAM(a, b)); }

  // The test as the page: its event stream, then its ready.
  struct Page {
    testing::EventClient events;
    std::uint16_t port = 0;
    std::string base, host, origin;
  };
  // own: the page in the window the program opened; else another tab of
  // the same page, whose address names no launch.
  std::unique_ptr<Page> connect_page(bool own = true) {
    auto p = std::make_unique<Page>();
    // http://127.0.0.1:<port>/<token>/index.html?launch=<n>: the page's
    // channel names the launch on its event stream.
    std::string url = page->view()->page_url();
    const auto query = url.find('?');
    const std::string events = query == std::string::npos || !own ? "events" : "events" + url.substr(query);
    url = url.substr(0, query);
    const auto port_start = url.find(':', 5) + 1, slash = url.find('/', port_start);
    p->port = static_cast<std::uint16_t>(std::stoi(url.substr(port_start, slash - port_start)));
    p->base = url.substr(slash, url.rfind('/') - slash + 1);
    p->host = "127.0.0.1:" + std::to_string(p->port);
    p->origin = "http://" + p->host;
    EXPECT_TRUE(p->events.connect(p->port, p->base + events, p->host, p->origin));
    return p;
  }
  void post(Page& p, const std::string& json) {
    EXPECT_EQ(testing::request(p.port, http::verb::post, p.base + "bridge", {{"Host", p.host}, {"Origin", p.origin}},
                               json)
                  .status,
              204u);
    // The message reaches the window logic through the UI thread.
    pump_for(50);
  }
  // The page in the program's window, its ready answered.
  std::unique_ptr<Page> ready_page() {
    auto p = connect_page();
    post(*p, R"({"action":"ready"})");
    return p;
  }
  static std::string event_name(const std::string& message) {
    const auto at = message.find("\"event\":\"") + 9;
    return message.substr(at, message.find('"', at) - at);
  }

  TestUi ui;
  FakeWindow window;  // its clock is the page view's timers too
  LoopbackWebViewBackend backend{interface_files(), system_page_windows(), &window.clock};
  PageHost* page = nullptr;
  std::shared_ptr<TrayLog> tray = std::make_shared<TrayLog>();
  std::shared_ptr<WorkerLog> worker = std::make_shared<WorkerLog>();
  std::unique_ptr<WindowCore> core;
};

TEST_F(PageWindowTest, MovesAndSizesOfTheBrowserWindowAreSavedAndTheMinimumHolds) {
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(core->state().shown_once);

  command(w, kMove, 240, 160);
  ASSERT_TRUE(pump_until([&] { return core->state().pending_bounds && core->state().pending_bounds->x == 240; }));
  ASSERT_TRUE(pump_until([&] { return window.armed(timer_id::kBoundsSave); }));
  window.advance(300ms);
  ASSERT_TRUE(core->state().bridge.settings.window_bounds);
  EXPECT_EQ(core->state().bridge.settings.window_bounds->x, 240);
  EXPECT_EQ(core->state().bridge.settings.window_bounds->y, 160);

  // Smaller than the minimum: put back.
  command(w, kResize, 500, 400);
  ASSERT_TRUE(pump_until([&] {
    RECT r{};
    ::GetWindowRect(w, &r);
    return r.right - r.left == 760 && r.bottom - r.top == 520;
  })) << "a resize below 760 x 520 is put back";

  // Minimised: reported, the page suspended, the parked rectangle never saved.
  command(w, kMinimize);
  ASSERT_TRUE(pump_until([&] { return page->minimized() && core->state().hidden; }));
  window.advance(1000ms);
  EXPECT_EQ(core->state().bridge.settings.window_bounds->x, 240);
  command(w, kRestore);
  // Settled: restored, resumed, and at its size again.
  ASSERT_TRUE(pump_until([&] {
    const auto b = page->bounds();
    return !page->minimized() && !core->state().hidden && b && b->width == 760 && b->height == 520;
  }));
  pump_for(300);
  command(w, kMaximize);
  ASSERT_TRUE(pump_until([&] { return page->maximized(); }));
  command(w, kRestore);
  ASSERT_TRUE(pump_until([&] { return !page->maximized(); }));

  // Moved; a display change places the window from where it is now.
  command(w, kMove, 300, 200);
  ASSERT_TRUE(pump_until([&] { return core->state().pending_bounds && core->state().pending_bounds->x == 300; }));
  core->on_display_change();
  pump_for(300);
  RECT r{};
  ::GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  // The program quits before the save timer: saved at shutdown.
  core->shutdown_window();
  ASSERT_TRUE(core->state().bridge.settings.window_bounds);
  EXPECT_EQ(core->state().bridge.settings.window_bounds->x, 300);
  EXPECT_EQ(core->state().bridge.settings.window_bounds->y, 200);
  EXPECT_EQ(core->state().bridge.settings.window_bounds->width, 760);
  // And in the file, for the next start.
  EXPECT_EQ(load_settings(settings_path).window_bounds, core->state().bridge.settings.window_bounds);
}

TEST_F(PageWindowTest, TrayPaneOnAClosedWindowLandsOnThatPane) {
  build(/*start_in_tray=*/true);
  pump_for(300);
  EXPECT_EQ(browser(), nullptr) << "a start in the tray opens no window";
  tray->queue.on_menu_event(tray_item::kPencil);
  core->on_app_message(kTrayMessage);
  HWND w = wait_for_browser();
  ASSERT_NE(w, nullptr);
  auto p = ready_page();
  // What came before the page was ready comes first, then the answer to it.
  std::vector<std::string> names;
  std::string pane;
  for (;;) {
    const std::string m = p->events.read();
    names.push_back(event_name(m));
    if (names.back() == "navigatePane") pane = m;
    if (names.back() == "stateSnapshot") break;
  }
  EXPECT_EQ(names.front(), "navigatePane");
  EXPECT_NE(pane.find(R"("pane":"pencil")"), std::string::npos) << pane;

  // The user closes the window (its page goes with it); the next pane item
  // reopens it on that pane.
  p.reset();
  command(w, kExit);
  ASSERT_TRUE(pump_until([&] { return !page->visible(); }));
  tray->queue.on_menu_event(tray_item::kGestures);
  core->on_app_message(kTrayMessage);
  ASSERT_NE(wait_for_browser(), nullptr);
  auto again = ready_page();
  const std::string first = again->events.read();
  EXPECT_EQ(event_name(first), "navigatePane");
  EXPECT_NE(first.find(R"("pane":"gestures")"), std::string::npos) << first;
}

TEST_F(PageWindowTest, CrashingBrowserIsRelaunchedFiveTimesWithGrowingDelays) {
  std::vector<std::string> lines;
  log::Capture capture([&](const log::Record& r) {
    if (r.message.find("[webview2]") != std::string::npos) lines.push_back(r.message);
  });
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  // From now on every start of the browser crashes at once.
  ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", L"1");
  command(w, kCrash);
  std::vector<long long> delays;
  for (int crash = 0; crash < 6; ++crash) {
    ASSERT_TRUE(pump_until([&] {
      return window.armed(timer_id::kPageRetry) ||
             std::find(lines.begin(), lines.end(), "[webview2] exhausted bounded re-initialization retry limit") !=
                 lines.end();
    })) << crash;
    if (!window.armed(timer_id::kPageRetry)) break;
    delays.push_back(window.period(timer_id::kPageRetry).count());
    window.advance(window.period(timer_id::kPageRetry) - 1ms);
    ASSERT_TRUE(window.armed(timer_id::kPageRetry)) << "not before its time";
    window.advance(1ms);  // relaunches the stand-in, which crashes again
  }
  EXPECT_THAT(delays, ::testing::ElementsAre(500, 1000, 2000, 4000, 5000));
  EXPECT_FALSE(window.armed(timer_id::kPageRetry)) << "no sixth";
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[webview2] browser process exited; tearing down controller and scheduling re-init"),
            6);

  // A page that comes up and reports ready makes the budget whole again.
  ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", nullptr);
  core->bring_to_front();
  w = wait_for_browser();
  ASSERT_NE(w, nullptr);
  auto p = ready_page();
  EXPECT_EQ(core->state().relaunch_attempts, 0u);
  command(w, kCrash);
  ASSERT_TRUE(pump_until([&] { return window.armed(timer_id::kPageRetry); }));
  EXPECT_EQ(window.period(timer_id::kPageRetry), 500ms);
}

TEST_F(PageWindowTest, KeyRecordingEndsWhenTheBrowserWindowLosesTheFocus) {
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  auto p = ready_page();
  ::SetForegroundWindow(w);
  pump_for(400);
  post(*p, R"({"action":"setKeyRecording","payload":{"active":true}})");
  ASSERT_NE(core->state().bridge.key_recording_owner, RecordingOwner::None);
  // Another window takes the focus.
  HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                                 nullptr, nullptr, nullptr);
  ::SetForegroundWindow(other);
  EXPECT_TRUE(pump_until([&] { return core->state().bridge.key_recording_owner == RecordingOwner::None; }))
      << "recording still open after the page's window lost the focus";
  ::DestroyWindow(other);
}

TEST_F(PageWindowTest, ClosedWithItsOwnCloseButtonItKeepsTheUsersPlace) {
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  const WindowBounds left_at{210, 140, 880, 600};
  command(w, kMove, 210, 140);
  command(w, kResize, 880, 600);
  ASSERT_TRUE(pump_until([&] { return core->state().pending_bounds == left_at; }));
  // Closed with its own close button before the save timer ran.
  ::PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([&] { return !page->visible(); }));
  EXPECT_EQ(core->state().bridge.settings.window_bounds, left_at);
  EXPECT_EQ(load_settings(settings_path).window_bounds, left_at);
  EXPECT_EQ(page->bounds(), left_at) << "a closed window reports where it was";
  EXPECT_EQ(page->view()->window_dpi(), 96u);
  window.advance(1s);
  EXPECT_EQ(core->state().bridge.settings.window_bounds, left_at);
  EXPECT_TRUE(tray->icon_dpis.empty()) << "a window that went is no DPI change";

  // The tray's Open reopens it there, and Quit keeps that.
  tray->queue.on_menu_event(tray_item::kOpen);
  core->on_app_message(kTrayMessage);
  w = wait_for_browser();
  ASSERT_NE(w, nullptr);
  RECT r{};
  ::GetWindowRect(w, &r);
  EXPECT_EQ((WindowBounds{r.left, r.top, r.right - r.left, r.bottom - r.top}), left_at);
  pump_for(300);
  core->shutdown_window();
  EXPECT_EQ(load_settings(settings_path).window_bounds, left_at);
}

TEST_F(PageWindowTest, RelaunchesKeepTheirScheduleWhateverElseGoesOn) {
  const auto t0 = window.clock.now();
  auto at = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(window.clock.now() - t0).count(); };
  std::vector<long long> starts;  // virtual time of each browser start
  std::vector<std::string> lines;
  log::Capture capture([&](const log::Record& r) {
    if (r.message.starts_with("[window] settings page opened in")) starts.push_back(at());
    if (r.message.starts_with("[webview2]")) lines.push_back(r.message);
  });
  const std::string crashed = "[webview2] browser process exited; tearing down controller and scheduling re-init";
  const std::string exhausted = "[webview2] exhausted bounded re-initialization retry limit";
  auto crashes = [&] { return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), crashed)); };

  build();  // the first start, at 0
  HWND w = wait_for_browser();
  ASSERT_NE(w, nullptr);
  window.advance(200ms);
  // From now on every start of the browser crashes at once.
  ::SetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", L"1");
  command(w, kCrash);
  ASSERT_TRUE(pump_until([&] { return crashes() == 1; }));

  // Virtual time goes on in steps; whatever a step starts crashes before the
  // next. Meanwhile the reveal timer fires at 1500, the tray's Open and pane
  // items are used and a second instance wakes the window, all while
  // relaunches are pending.
  const std::map<long long, std::function<void()>> meanwhile{
      {2500, [&] { tray->queue.on_menu_event(tray_item::kOpen); }},
      {3000, [&] { tray->queue.on_menu_event(tray_item::kPencil); }},
      {5000, [&] { window.posted.push_back(kWakeMessage); }},
      {9000, [&] { tray->queue.on_menu_event(tray_item::kDisplay); }},
      {12000, [&] { tray->queue.on_menu_event(tray_item::kOpen); }},
  };
  for (long long t = 300; t <= 20000; t += 100) {
    window.advance(100ms);
    if (t == 1500) {
      EXPECT_TRUE(core->state().shown_once) << "revealed";
    }
    if (auto m = meanwhile.find(t); m != meanwhile.end()) {
      m->second();
      core->on_app_message(kTrayMessage);
      window.pump();
    }
    ASSERT_TRUE(pump_until([&] { return crashes() == starts.size(); })) << "at " << t;
  }
  EXPECT_THAT(starts, ::testing::ElementsAre(0, 700, 1700, 3700, 7700, 12700));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), exhausted), 1);
  EXPECT_EQ(lines.back(), exhausted);
  EXPECT_FALSE(window.armed(timer_id::kPageRetry));
  EXPECT_TRUE(core->state().shown_once);
}

TEST_F(PageWindowTest, ADeadPageIsReloadedUnderItsCap) {
  std::vector<std::string> lines;
  log::Capture capture([&](const log::Record& r) {
    if (r.message.starts_with("[webview2] render process exited")) lines.push_back(r.message);
  });
  const std::string reloaded =
      "[webview2] render process exited (COREWEBVIEW2_PROCESS_FAILED_KIND(1)); reloading DesktopUI";
  const std::string refused =
      "[webview2] render process exited (COREWEBVIEW2_PROCESS_FAILED_KIND(1)); reload suppressed by bounded "
      "cooldown/cap";
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  command(w, kMove, 240, 160);
  ASSERT_TRUE(pump_until([&] { return core->state().pending_bounds && core->state().pending_bounds->x == 240; }));
  auto p = ready_page();

  // The view waits for the page on the virtual clock: its one timer.
  auto waiting = [&] { return window.clock.pending_timers() == 1; };
  // The user reloads: the stream ends and the page is back within the bound.
  p.reset();
  ASSERT_TRUE(pump_until(waiting));
  window.advance(kPageLostAfter - 1000ms);
  p = connect_page();
  ASSERT_TRUE(pump_until([&] { return !waiting(); }));
  window.advance(10s);
  pump_for(100);
  EXPECT_TRUE(lines.empty());

  // The renderer dies: the page's stream ends, its window and browser stay.
  for (std::size_t death = 1; death <= 6; ++death) {
    const std::string before = page->view()->page_url();
    p.reset();
    ASSERT_TRUE(pump_until(waiting)) << death;
    window.advance(kPageLostAfter);
    ASSERT_TRUE(pump_until([&] { return lines.size() == death; })) << death;
    if (death <= 5) {
      EXPECT_EQ(lines.back(), reloaded) << death;
      // Opened again where it was, as a page of its own.
      ASSERT_NE(page->view()->page_url(), before);
      w = wait_for_browser();
      ASSERT_NE(w, nullptr) << death;
      RECT r{};
      ::GetWindowRect(w, &r);
      EXPECT_EQ(r.left, 240);
      EXPECT_EQ(r.top, 160);
      p = connect_page();
      post(*p, R"({"action":"ready"})");
    } else {
      // The sixth within the minute: left as it is.
      EXPECT_EQ(lines.back(), refused);
      EXPECT_EQ(page->view()->page_url(), before);
      pump_for(300);
      EXPECT_TRUE(::IsWindow(w));
      EXPECT_TRUE(page->visible());
    }
  }
}

TEST_F(PageWindowTest, ABrowserRunningOnWithoutItsWindowHasNoDeadPage) {
  int starts = 0;
  std::vector<std::string> lines;
  log::Capture capture([&](const log::Record& r) {
    if (r.message.starts_with("[window] settings page opened in")) ++starts;
    if (r.message.starts_with("[webview2] render process exited")) lines.push_back(r.message);
  });
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  auto p = ready_page();
  // The user closes the window; the browser runs on in the background.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  EndAtExit ender{::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)};
  p.reset();
  ASSERT_TRUE(pump_until([&] { return window.clock.pending_timers() == 1; })) << "the page is waited for";
  command(w, kExitKeepRunning);
  ASSERT_TRUE(pump_until([&] { return !::IsWindow(w); }));
  window.advance(kPageLostAfter * 3);
  pump_for(300);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(starts, 1) << "the window came back by itself";
}

TEST_F(PageWindowTest, AnotherTabOfThePageDoesNotStandInForTheWindow) {
  HWND w = start_revealed();
  ASSERT_NE(w, nullptr);
  auto mine = ready_page();
  auto tab = connect_page(/*own=*/false);
  // The user closes the window, its page with it; the tab stays.
  mine.reset();
  command(w, kExit);
  ASSERT_TRUE(pump_until([&] { return !page->visible(); }));
  tray->queue.on_menu_event(tray_item::kOpen);
  core->on_app_message(kTrayMessage);
  w = wait_for_browser();
  ASSERT_NE(w, nullptr) << "the tab kept Open from opening the window";
  mine = connect_page();
  post(*mine, R"({"action":"ready"})");
  // A pane item reaches the window's page.
  tray->queue.on_menu_event(tray_item::kGestures);
  core->on_app_message(kTrayMessage);
  std::string m;
  do {
    m = mine->events.read();
  } while (event_name(m) != "navigatePane");
  EXPECT_NE(m.find(R"("pane":"gestures")"), std::string::npos) << m;
}

TEST_F(PageWindowTest, ABrowserLeftOnTheProfileByAnEarlierRunDoesNotTakeTheWindow) {
  // What a run that was killed leaves: its browser, on the page's profile.
  const std::wstring old_url = L"http://127.0.0.1:1/" + std::to_wstring(::GetCurrentProcessId()) + L"-old/index.html";
  const auto profile = dir_ / "profile";
  std::filesystem::create_directories(profile);
  std::wstring line = windows_command_line(SLATEWING_BROWSER_STAND_IN,
                                           {L"--app=" + old_url, L"--user-data-dir=" + profile.wstring()});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION left{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &left));
  ::CloseHandle(left.hThread);
  EndAtExit ender{left.hProcess};
  ASSERT_TRUE(pump_until([&] { return ::FindWindowW(L"StandInBrowser", old_url.c_str()) != nullptr; }));

  build();
  HWND w = wait_for_browser();
  ASSERT_NE(w, nullptr);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  EXPECT_NE(pid, left.dwProcessId) << "the window opened in the browser left behind";
  EXPECT_TRUE(own_processes().contains(pid));
  EXPECT_EQ(::WaitForSingleObject(left.hProcess, 10000), WAIT_OBJECT_0) << "the browser left behind still runs";
  // The window is followed: it is not taken for closed, and a move is seen.
  window.advance(1500ms);
  command(w, kMove, 260, 170);
  ASSERT_TRUE(pump_until([&] { return core->state().pending_bounds && core->state().pending_bounds->x == 260; }));
  EXPECT_TRUE(page->visible());
}

}  // namespace
}  // namespace slatewing::host::testing
